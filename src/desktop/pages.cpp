/*
 * Supplies the table of pages the windows load. It is filled from the generated page header when
 * the build provides one, and from two small built-in pages when there is no such header or it
 * lists nothing. The choice is for the whole table: built-in pages are not mixed in to fill gaps
 * in a generated one.
 */
#include "desktop/desktop.h"

#if defined(KESTROVA_HAVE_WEB_ASSETS) && __has_include("web_assets/web_assets.h")
#include "web_assets/web_assets.h"
// Set only when the build asks for the pages and their header can be found, so embedded_pages
// needs to test just this one name.
#define KESTROVA_PAGES_BUILT 1
#endif

namespace desktop {

namespace {

// Used when the program is built without the page build: enough to start,
// take the live UI override and say what is missing.
constexpr std::string_view kStandInIndex = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>Kestrova</title>
<script>window.__VLX_PDF_LOADED__ = false; window.__VLX_APP_BOOTED__ = false;</script>
<style id="vlxAppStyle">body{font:14px system-ui,sans-serif;margin:2em;color:#333}</style>
</head><body><h1>Kestrova</h1><p id="standInNote">The pages of this build are missing: build it with the web pages.</p>
<script type="module">
const h = window.__HOST__ || {};
const invoke = (h.core && h.core.invoke) || h.invoke || (window.__HOST_INTERNALS__ || {}).invoke;
async function boot() {
  if (typeof invoke === 'function') {
    try {
      const live = await invoke('read_live_ui_bundle', {});
      if (live && live.live === true && typeof live.js === 'string') {
        const style = document.getElementById('vlxAppStyle');
        if (style && typeof live.css === 'string') style.textContent = live.css;
        if (typeof live.body === 'string') document.body.innerHTML = live.body;
        window.__VLX_LIVE_UI__ = true;
        window.__VLX_LIVE_UI_DIR__ = live.dir || '';
        const url = URL.createObjectURL(new Blob([live.js], { type: 'text/javascript' }));
        try { await import(url); } finally { URL.revokeObjectURL(url); }
        return;
      }
    } catch (e) {
      console.warn('[vlx] live UI override check failed, falling back to embedded bundle:', e);
    }
  }
  window.__VLX_APP_BOOTED__ = true;
}
boot();
</script></body></html>
)HTML";

// Reports "ready" on the same event that on_window_event uses for "audience-closed". Without the
// host object it stays silent and merely shows its text.
constexpr std::string_view kStandInAudience = R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>Kestrova - Audience</title></head>
<body style="background:#000;color:#fff"><p>Audience</p>
<script>
const h = window.__HOST__;
if (h) h.event.emit('vlx-pres-ctl', { type: 'ready' });
</script></body></html>
)HTML";

// Passes on an address and a length without copying the text, so the text must outlive the entry;
// the string literals used here do.
platform::webview::AssetEntry entry(std::string_view path, std::string_view bytes) {
    return {path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace

platform::webview::AssetTable embedded_pages() {
#ifdef KESTROVA_PAGES_BUILT
    platform::webview::AssetTable table;
    for (const auto& e : web_assets::kAssets) table.push_back({e.path, e.data, e.size});
    if (!table.empty()) return table;
#endif
    // The paths begin with a slash, while the windows name the same pages without one:
    // "index.html" and "present-audience.html".
    return {entry("/index.html", kStandInIndex), entry("/present-audience.html", kStandInAudience)};
}

}  // namespace desktop
