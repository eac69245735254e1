/*
 * Decides how a window backs off when its page keeps ending, and builds the addresses and the
 * fallback page that go with it. The decision rests only on the history the caller passes in and
 * the time it gives, so each window needs a history of its own. Both address builders add their
 * marker through the same query helper.
 */
#include "platform/webview/crash_policy.h"

namespace platform::webview {

namespace {

std::string_view reason_word(PageEnd end) { return end == PageEnd::OutOfMemory ? "memory" : "crashed"; }

// The query has to go before the fragment: "/a?x=1#top" becomes "/a?x=1&viewRestarted=retry#top".
// The search for "?" covers only the part before "#", since one inside the fragment starts no
// query.
std::string with_query(std::string_view url, std::string_view query) {
    const auto hash = url.find('#');
    const std::string_view base = url.substr(0, hash);
    std::string out(base);
    out += base.find('?') == std::string_view::npos ? '?' : '&';
    out += query;
    if (hash != std::string_view::npos) out += url.substr(hash);
    return out;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

AfterPageEnd after_page_end(CrashHistory& history, std::chrono::steady_clock::time_point now) {
    // The first end has no earlier restart and is never quick; a gap of exactly 30 seconds is not
    // quick either.
    const bool quick = history.last_restart && now - *history.last_restart < kCrashLoopWindow;
    history.quick_ends = quick ? history.quick_ends + 1 : 0;
    history.last_restart = now;
    // Ends at 0, 10, 20 and 30 seconds give Reload, PageMessage, PlainMessage and Nothing. Every
    // end moves the reference time, even one answered with Nothing, so one end after a long enough
    // gap returns the count to 0 and reloads again.
    switch (history.quick_ends) {
        case 0: return AfterPageEnd::Reload;
        case 1: return AfterPageEnd::PageMessage;
        case 2: return AfterPageEnd::PlainMessage;
        default: return AfterPageEnd::Nothing;
    }
}

std::string restarted_url(std::string_view url, PageEnd end, bool loop) {
    const std::string reason(reason_word(end));
    return with_query(url, loop ? "viewRestarted=loop&reason=" + reason : "viewRestarted=" + reason);
}

std::string plain_stopped_page(std::string_view url, PageEnd end) {
    const bool memory = end == PageEnd::OutOfMemory;
    // Escaping comes after the query is added, so that a joining "&" is escaped too; the result
    // goes into double-quoted href attributes.
    const std::string again = escaped(with_query(url, "viewRestarted=retry"));
    return std::string(R"(<!DOCTYPE html><html><head><meta charset="UTF-8"><title>Kestrova</title>)"
                       R"(<style>body{font:15px system-ui,sans-serif;margin:3em auto;max-width:44em;padding:0 1em;)"
                       R"(color:#222;background:#fff}h2{font-size:19px}a{color:#1565c0}hr{margin:2em 0}</style></head><body>)") +
           R"(<h2 id="viewStoppedPlain">The view keeps stopping</h2><p>The page of this window stopped again right after )"
           R"(each restart )" +
           (memory ? "(it ran out of memory)" : "(it crashed)") +
           R"(, so Kestrova stopped reloading it. Unsaved editor text is kept and offered when the file is opened again.</p>)"
           R"(<p><a id="viewStoppedRetry" href=")" +
           again +
           R"(">Try again</a>, or close this window and start Kestrova again.</p><hr>)"
           R"(<h2 lang="zh">视图反复停止运行</h2><p lang="zh">此窗口的页面每次重新启动后都很快再次停止)" +
           (memory ? "（内存不足）" : "（崩溃）") +
           R"(，因此 Kestrova 已停止重新加载。未保存的编辑内容已保留，再次打开该文件时会提供恢复。</p>)"
           R"(<p lang="zh"><a href=")" +
           again + R"(">重试</a>，或关闭此窗口后重新启动 Kestrova。</p></body></html>)";
}

}  // namespace platform::webview
