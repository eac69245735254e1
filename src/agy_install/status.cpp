// The installer's one status record and the three tools that answer it.

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "agy_install/progress.h"
#include "state/state.h"

namespace agy_install {

namespace {

std::mutex g_status_mutex;
std::optional<AgyInstallStatus> g_status;  // absent until the first start
std::atomic<bool> g_cancel_requested{false};

bool under_way(const std::optional<AgyInstallStatus>& s) {
    return s && (s->phase == "connecting" || s->phase == "downloading" || s->phase == "installing");
}

nlohmann::json answer(const AgyInstallStatus& s) { return state::structured(nlohmann::json(s)); }

}  // namespace

void to_json(nlohmann::json& j, const AgyInstallStatus& s) {
    j = {{"error", s.error}, {"phase", s.phase}, {"received", s.received}, {"total", s.total}};
}

namespace progress {

void update(const std::function<void(AgyInstallStatus&)>& change) {
    std::lock_guard lock(g_status_mutex);
    if (!g_status) g_status = AgyInstallStatus{};
    change(*g_status);
}

bool cancel_requested() { return g_cancel_requested.load(); }

}  // namespace progress

AgyInstallStatus current_status() {
    std::lock_guard lock(g_status_mutex);
    return g_status.value_or(AgyInstallStatus{});
}

void set_phase_installing() {
    progress::update([](AgyInstallStatus& s) { s.phase = "installing"; });
}

void request_cancel() { g_cancel_requested.store(true); }

nlohmann::json get_agy_install_status() { return answer(current_status()); }

nlohmann::json start_agy_install(state::AppState& app) {
    const fs::path work_folder = app.data_dir / "downloads";
    // The test of the phase and the start of the worker happen in one hold
    // of the mutex, so two starts can never run two workers.
    std::lock_guard lock(g_status_mutex);
    if (under_way(g_status)) return answer(*g_status);
    g_cancel_requested.store(false);
    g_status = AgyInstallStatus{"connecting", 0, 0, ""};
    try {
        std::thread(run_install_thread, work_folder).detach();
    } catch (const std::system_error& e) {
        g_status = AgyInstallStatus{"error", 0, 0, std::string("Could not start the installer: ") + e.what()};
    }
    return answer(*g_status);
}

}  // namespace agy_install
