export { createAudience, FRAME_EVENT, CTL_EVENT } from './audience.js';
