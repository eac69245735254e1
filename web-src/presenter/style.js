// The presenter overlay's style sheet, added to the page once with the overlay.
export const PRESENTER_CSS = `
body.pres-active { overflow: hidden; }
.pres-overlay { position: fixed; inset: 0; z-index: 100000; display: none; flex-direction: column; background: #15171b; color: #e8e8ea; font: 13px/1.4 -apple-system, "Segoe UI", "Noto Sans", sans-serif; }
.pres-overlay.visible { display: flex; }
.pres-head { display: flex; align-items: center; gap: 8px; padding: 6px 10px; background: #1d2026; border-bottom: 1px solid #2c3038; flex: none; }
.pres-head button { background: #2a2e36; color: #e8e8ea; border: 1px solid #3a3f49; border-radius: 6px; padding: 4px 9px; font: inherit; cursor: pointer; white-space: nowrap; }
.pres-head button:hover { background: #343944; }
.pres-head button.active { background: #3b6fd6; border-color: #3b6fd6; color: #fff; }
.pres-head button:disabled { opacity: .45; cursor: default; }
.pres-elapsed { font: 600 22px/1 ui-monospace, "DejaVu Sans Mono", monospace; min-width: 76px; }
.pres-elapsed.paused { color: #e0a030; }
.pres-clock { font: 15px/1 ui-monospace, "DejaVu Sans Mono", monospace; color: #aab; }
.pres-page { display: inline-flex; align-items: center; gap: 4px; }
.pres-page input { width: 46px; background: #101216; color: #fff; border: 1px solid #3a3f49; border-radius: 5px; padding: 3px 5px; font: inherit; text-align: center; }
.pres-drag { flex: 1; align-self: stretch; min-width: 20px; }
.pres-aud-status { color: #8fd18f; white-space: nowrap; }
.pres-aud-status.off { color: #e07b6a; }
.pres-progress { height: 3px; background: #2a2e36; flex: none; }
.pres-progress > div { height: 100%; width: 0; background: #3b6fd6; transition: width .2s; }
.pres-body { flex: 1; display: flex; min-height: 0; }
.pres-main { flex: 1; display: flex; flex-direction: column; min-width: 0; padding: 10px; gap: 8px; }
.pres-cur-wrap { flex: 1; position: relative; display: flex; align-items: center; justify-content: center; min-height: 40px; min-width: 40px; overflow: hidden; cursor: pointer; }
.pres-frame { position: relative; background: #fff; box-shadow: 0 2px 12px rgba(0,0,0,.5); }
.pres-frame canvas { display: block; width: 100%; height: 100%; }
.pres-ann-layer { position: absolute; inset: 0; }
.pres-ann-box { position: absolute; border: 2px solid rgba(240, 170, 40, .95); background: rgba(240, 170, 40, .14); border-radius: 2px; cursor: default; }
.pres-ann-tag { position: absolute; left: -2px; top: -18px; background: #f0aa28; color: #111; font: 600 11px/16px sans-serif; padding: 0 4px; border-radius: 3px; }
.pres-cover-badge { position: absolute; top: 8px; left: 50%; transform: translateX(-50%); background: rgba(0,0,0,.78); color: #fff; padding: 4px 12px; border-radius: 12px; display: none; }
.pres-nav { display: flex; justify-content: center; gap: 10px; flex: none; }
.pres-nav button { background: #2a2e36; color: #e8e8ea; border: 1px solid #3a3f49; border-radius: 6px; padding: 6px 16px; font: inherit; cursor: pointer; }
.pres-nav button:disabled { opacity: .45; cursor: default; }
.pres-splitter { width: 6px; cursor: col-resize; background: #20232a; flex: none; }
.pres-splitter:hover { background: #3b6fd6; }
.pres-side { min-width: 240px; display: flex; flex-direction: column; gap: 8px; padding: 10px; box-sizing: border-box; background: #191b20; flex: none; }
.pres-label { color: #9aa0ab; font-size: 11.5px; text-transform: uppercase; letter-spacing: .04em; display: flex; align-items: center; gap: 6px; }
.pres-next-wrap { height: 33%; min-height: 60px; display: flex; align-items: center; justify-content: center; position: relative; cursor: pointer; flex: none; }
.pres-next-end { color: #777; }
.pres-ann-section { max-height: 25%; display: flex; flex-direction: column; min-height: 0; flex: none; }
.pres-ann-list { overflow: auto; margin: 0; padding: 0; list-style: none; }
.pres-ann-list li { padding: 4px 0; border-bottom: 1px solid #262a31; }
.pres-ann-list .num { color: #f0aa28; font-weight: 600; margin-right: 6px; }
.pres-ann-list .quote { color: #8a909b; font-size: 12px; display: block; }
.pres-ann-section.empty .pres-ann-list { color: #777; }
.pres-notes-head { display: flex; align-items: center; gap: 6px; }
.pres-notes-head .grow { flex: 1; }
.pres-notes-head button { background: #2a2e36; color: #e8e8ea; border: 1px solid #3a3f49; border-radius: 5px; padding: 1px 7px; cursor: pointer; }
.pres-notes { flex: 1; min-height: 80px; resize: none; background: #101216; color: #eee; border: 1px solid #2c3038; border-radius: 6px; padding: 8px; font-family: inherit; line-height: 1.5; }
.pres-help-card { position: absolute; top: 60px; right: 20px; width: 440px; max-width: calc(100% - 40px); background: #22252c; border: 1px solid #3a3f49; border-radius: 10px; padding: 14px 18px; box-shadow: 0 8px 30px rgba(0,0,0,.6); display: none; z-index: 2; }
.pres-help-card.visible { display: block; }
.pres-help-card h3 { margin: 0 0 8px; font-size: 15px; }
.pres-help-card table { border-collapse: collapse; width: 100%; margin: 8px 0; }
.pres-help-card td { padding: 3px 6px; border-bottom: 1px solid #2f333b; }
.pres-help-card td:first-child { font-family: ui-monospace, monospace; color: #c9cdd6; }
.pres-help-dim { color: #8a909b; font-size: 12px; }
@media (max-width: 1249px) { .pres-aud-status, .pres-clock { display: none; } }
`;
