export { createAudience, FRAME_EVENT, CTL_EVENT } from './audience.js';
export { createPresenter, presenterAvailable } from './presenter.js';
