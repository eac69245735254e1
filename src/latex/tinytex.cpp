// install_tinytex: download the TinyTeX installer, check its digest, run
// it, and point tlmgr at a nearby mirror for users in mainland China.

#include "latex/tinytex.h"

#include <stdlib.h>

#include <cstdlib>

#include "latex/tex_env.h"
#include "platform/http/http.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace latex {

namespace {

using json = nlohmann::json;
namespace proc = platform::process;

constexpr std::string_view kDefaultScriptUrl = "https://yihui.org/tinytex/install-bin-unix.sh";
// The digest of the published script; it must be updated with every new
// version of the script. Left empty until it has been checked by hand: an
// empty digest refuses to run anything.
constexpr std::string_view kDefaultScriptSha256 = "";
constexpr std::string_view kDefaultRegionalRepository = "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/texlive/tlnet";
constexpr std::size_t kMaxScriptBytes = 16 * 1024 * 1024;
constexpr std::size_t kErrorChars = 300;

// A variable that is set but empty counts as unset, so exporting it with no text brings back the
// built-in value instead of blanking the setting.
std::string env_or(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string(fallback);
}

// Unset and not valid UTF-8 both come back as empty text, so the searches in
// set_regional_ctan_mirror just find nothing and need no separate check.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && state::is_valid_utf8(v) ? std::string(v) : std::string();
}

TinyTexInstallResult failed(std::string message) { return TinyTexInstallResult::failed(std::move(message)); }

// The shared wording for every refusal in fetch_verified_script; `why` lands inside the brackets.
std::string verification_failure(std::string_view why) {
    return "TinyTeX 安装脚本未通过校验（" + std::string(why) + "），已拒绝运行。";
}

// A folder only this user can enter, so the verified script cannot be
// swapped between the check and the run.
std::optional<fs::path> private_temp_dir() {
    // mkdtemp overwrites the six X characters in place, which is why the template is a mutable
    // string; afterwards it holds the name of the folder really made. On failure the caller words
    // its message from errno.
    std::string tmpl = state::path_text(state::temp_dir() / "vlx_tinytex_XXXXXX");
    if (!::mkdtemp(tmpl.data())) return std::nullopt;
    return fs::path(tmpl);
}

// Downloads and verifies; the verified bytes, or the failure message.
common::Result<std::string> fetch_verified_script(const TinyTexSettings& settings) {
    // Tested before the request is built, so without a digest nothing is downloaded at all.
    if (settings.script_sha256.empty()) return common::Error{verification_failure("未配置 SHA-256 校验值")};
    platform::http::Request request;
    request.url = settings.script_url;
    request.https_only = true;
    request.ca_file = settings.ca_file;
    request.timeout = std::chrono::minutes(2);
    request.max_body_bytes = kMaxScriptBytes;
    auto response = platform::http::send(request);
    if (!response.ok()) return common::Error{verification_failure("下载失败: " + response.message())};
    // Any other status is reported as such; otherwise the body of an error page would be hashed
    // and show up as a digest mismatch.
    if (response.value().status != 200)
        return common::Error{verification_failure("下载失败: HTTP " + std::to_string(response.value().status))};
    const auto digest = state::sha256_hex(response.value().body);
    if (!digest.ok()) return common::Error{verification_failure(digest.message())};
    // Only the configured digest is trimmed and lowered, so one pasted in capitals or with a
    // trailing newline still matches. This relies on sha256_hex giving lower-case digits.
    if (*digest != state::ascii_lower(state::trim(settings.script_sha256)))
        return common::Error{verification_failure("SHA-256 不匹配")};
    // Hands on the very bytes that were hashed; the caller writes these to disk and must not fetch
    // the script again.
    return std::move(response.value().body);
}

}  // namespace

TinyTexSettings tinytex_settings() {
    TinyTexSettings s;
    s.script_url = env_or("VLX_TINYTEX_SCRIPT_URL", kDefaultScriptUrl);
    s.script_sha256 = env_or("VLX_TINYTEX_SCRIPT_SHA256", kDefaultScriptSha256);
    s.regional_repository = env_or("VLX_TLNET_REPOSITORY", kDefaultRegionalRepository);
    s.ca_file = env_or("VLX_TINYTEX_CA_FILE", "");
    // The whole text must be a positive number: "90" gives 90 seconds, while "90s", "0", "-5" and
    // empty text keep the 30 minutes set in the struct.
    if (const char* v = std::getenv("VLX_TINYTEX_TIMEOUT_SECS")) {
        char* end = nullptr;
        const long long secs = std::strtoll(v, &end, 10);
        if (end != v && *end == '\0' && secs > 0) s.script_timeout = std::chrono::seconds(secs);
    }
    return s;
}

void set_regional_ctan_mirror(const fs::path& pdflatex, const TinyTexSettings& settings) {
    // LANG is lowered first, so "zh_CN.UTF-8" matches; TZ is compared with its case as it stands.
    // Both are substring searches, so ":Asia/Shanghai" counts too.
    const bool in_region = state::ascii_lower(env_text("LANG")).find("zh_cn") != std::string::npos ||
                           env_text("TZ").find("Asia/Shanghai") != std::string::npos;
    if (!in_region || !pdflatex.has_parent_path()) return;
    // Taken from the folder where pdflatex was found, not from PATH, so the repository is set for
    // that installation and not for another TeX on the machine.
    const fs::path tlmgr = pdflatex.parent_path() / "tlmgr";
    if (!state::is_file(tlmgr)) return;
    proc::Command cmd = shell_env::command_with_path(state::path_text(tlmgr));
    cmd.args = {"option", "repository", settings.regional_repository};
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    // Uses the bound for ordinary TeX runs, not script_timeout. The result is dropped because the
    // mirror is only a convenience: a tlmgr that fails or hangs until the bound must not turn a
    // working installation into a failed one.
    options.timeout = tex_run_timeout();
    (void)proc::run(cmd, options);
}

TinyTexInstallResult TinyTexInstallResult::failed(std::string error) {
    TinyTexInstallResult r;
    r.error = std::move(error);
    return r;
}

void to_json(json& j, const TinyTexInstallResult& r) {
    using Outcome = TinyTexInstallResult::Outcome;
    // The path goes out under a different key for each success, "pdflatexPath" or "installedPath",
    // so a reader has to look at "alreadyInstalled" first.
    switch (r.outcome) {
    case Outcome::AlreadyInstalled:
        j = json{{"ok", true}, {"alreadyInstalled", true}, {"pdflatexPath", r.pdflatex_path}};
        return;
    case Outcome::Installed:
        j = json{{"ok", true}, {"installedPath", r.pdflatex_path}};
        return;
    case Outcome::Failed:
        j = json{{"ok", false}, {"error", r.error}};
        return;
    }
}

TinyTexInstallResult install_tinytex_when_missing() {
    using Outcome = TinyTexInstallResult::Outcome;
    const TinyTexSettings settings = tinytex_settings();
    // The mirror is applied here as well, so calling this with TeX already present still changes
    // tlmgr's repository where the region applies.
    if (const auto found = find_tex_binary("pdflatex")) {
        set_regional_ctan_mirror(found->path, settings);
        return {Outcome::AlreadyInstalled, state::path_text(found->path), ""};
    }

    auto script = fetch_verified_script(settings);
    if (!script.ok()) return failed(script.message());
    const auto dir = private_temp_dir();
    if (!dir) return failed("无法启动安装脚本: " + state::os_error_text(errno));
    const fs::path file = *dir / "install-bin-unix.sh";
    // From here on the private folder exists, so each way out has to remove it. The error_code
    // form of remove_all keeps a failed clean-up from throwing and hiding the real message.
    if (auto written = state::write_file_atomic(file, script.value()); !written.ok()) {
        std::error_code ec;
        fs::remove_all(*dir, ec);
        return failed("无法启动安装脚本: " + written.message());
    }

    // The script is passed to sh as an argument, so the file needs no execute permission.
    proc::Command cmd = shell_env::command_with_path("sh");
    cmd.args = {state::path_text(file)};
    cmd.in = proc::Stdio::Null;
    proc::RunOptions options;
    options.timeout = settings.script_timeout;
    auto ran = proc::run(cmd, options);
    // Clean-up comes before the outcome is looked at, so one call covers a failed start, a
    // time-out, an error exit and success.
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (!ran.ok()) return failed("无法启动安装脚本: " + ran.message());
    // Checked before the exit code so that a time-out gets its own message. The setting is in
    // milliseconds: 30 minutes is 1800000, shown as 1800 seconds.
    if (ran.value().timed_out)
        return failed("TinyTeX 安装脚本在 " + std::to_string(settings.script_timeout.count() / 1000) +
                      " 秒内未结束，已终止。");
    if (ran.value().exit_code != 0) {
        const std::string err = state::trim(state::lossy_utf8(ran.value().err));
        return failed(err.empty() ? "TinyTeX 自动安装失败" : state::utf8_prefix(err, kErrorChars));
    }

    // A zero exit is not taken as proof. The lookup also tries fixed folders such as ".TinyTeX" in
    // the home folder, so a new installation can be found although this process's PATH has not
    // changed.
    const auto found = find_tex_binary("pdflatex");
    if (!found) return failed("TinyTeX 安装脚本已执行，但未找到 pdflatex，请重启软件重试。");
    set_regional_ctan_mirror(found->path, settings);
    return {Outcome::Installed, state::path_text(found->path), ""};
}

// A failed installation is still an ordinary answer with "ok" false, not a tool error.
json install_tinytex() { return state::structured(install_tinytex_when_missing()); }

}  // namespace latex
