/*
 * Starts the desktop mode in a fixed order, then hands the calling thread to the web-view loop.
 * PATH capture begins in the background, the state is created, and the configuration is built on a
 * thread with a larger stack and then turned into the web-view layer's own form, with callbacks
 * leading back to the command and event handlers. Dialogs are installed before the loop starts.
 */
#include "desktop/desktop.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dialogs/dialogs.h"
#include "platform/dialogs/gtk_dialogs.h"
#include "shell_env/shell_env.h"
#include "state/state.h"

namespace desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Carries the input to the building thread and the result back. It lives on the caller's stack,
// and an empty context means the build failed.
struct ContextJob {
    platform::webview::AssetTable assets;
    std::optional<AppContext> context;
};

/// Builds the configuration on a thread with an 8 MiB stack; 101 on failure.
std::optional<int> build_context_on_thread(ContextJob& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // std::thread cannot choose a stack size, hence pthreads. The lambda captures nothing, so it
    // converts to the plain function pointer needed here, and the job travels through the void
    // pointer.
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            // An exception leaving a thread's start function would end the whole program; here it
            // becomes an empty context, which the caller checks after the join.
            try {
                j->context = build_app_context(std::move(j->assets));
            } catch (...) {
                j->context.reset();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 101;
    }
    // Must come before the job is read or this function returns: the thread writes into an object
    // it does not own.
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        return 101;
    }
    return std::nullopt;
}

}  // namespace

int run(int argc, char** argv, const startup::Settings& settings) {
    try {
        std::thread(shell_env::capture_path_thread).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unable to start the PATH capture thread: %s\n", e.what());
        return 101;
    }
    const auto app = state::AppState::create(settings.data_dir, settings.initial_target);

    ContextJob job{embedded_pages(), std::nullopt};
    if (const auto failed = build_context_on_thread(job)) return *failed;
    AppContext& context = *job.context;

    platform::webview::AppConfig config;
    config.windows = context.windows;
    config.grants = context.grants;
    config.assets = std::move(context.assets);
    // Captures the state pointer by value, so the callback does not depend on this function's
    // local variable.
    config.invoke = [app](const platform::webview::IpcCall& call) { return invoke_handler(app, call); };
    config.async_commands = {"open_presenter_audience_window"};
    config.setup = [] { fit_main_window_to_monitor(); };
    config.on_window_event = [](const std::string& label, platform::webview::WindowEventKind kind) {
        on_window_event(label, kind);
    };
    // Comes before the automation choice below, because that one wraps whatever dialogs::current()
    // returns at that moment.
    platform::dialogs::install_gtk_dialogs();
    // Only a WebDriver session (the window tests) may name the folder a
    // folder dialog answers; a plain start always asks the user.
    const char* folder = std::getenv("VLX_AUTOMATION_FOLDER_CHOICE");
    if (platform::webview::automation_requested() && folder && *folder)
        platform::dialogs::install(
            std::make_shared<platform::dialogs::FixedFolderDialogs>(platform::dialogs::current(), folder));

    auto status = platform::webview::run(std::move(config), argc, argv);
    if (!status) {
        std::fprintf(stderr, "error while running Vorlith: %s\n", status.message().c_str());
        if (std::getenv("DISPLAY") == nullptr)
            std::fprintf(stderr, "No display found; agents can use the MCP server: kestrova --mcp\n");
        return 101;
    }
    return *status;
}

}  // namespace desktop
