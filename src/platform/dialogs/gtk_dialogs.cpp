/*
 * Shows native GTK file choosers for the open, folder and save requests and returns the chosen
 * path. Each method of GtkDialogs goes through show_on_main, which runs the chooser directly if
 * the caller owns the default main context. Otherwise it passes a job to that context and blocks
 * on a future until the result is set.
 */
#include "platform/dialogs/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "platform/dialogs/dialogs.h"

namespace platform::dialogs {

namespace {

// Lives on the waiting caller's stack and borrows the request. Both stay valid because
// show_on_main does not return before the result is set.
struct DialogJob {
    DialogKind kind;
    const DialogRequest* request;
    std::promise<std::optional<fs::path>> result;
};

/// The window the dialog belongs to: the active one, else any shown one.
GtkWindow* parent_window() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* chosen = nullptr;
    for (GList* l = toplevels; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(w))) continue;
        if (gtk_window_is_active(w)) {
            chosen = w;
            break;
        }
        // Remembers the first visible window as a fallback, while the loop goes on looking for an
        // active one.
        if (!chosen) chosen = w;
    }
    // Frees the list alone; the windows in it are not owned here. The result may be null, which
    // leaves the dialog without a parent.
    g_list_free(toplevels);
    return chosen;
}

std::optional<fs::path> run_chooser(DialogKind kind, const DialogRequest& request) {
    // Without a display every dialog counts as dismissed.
    if (!gdk_display_get_default() && !gtk_init_check(nullptr, nullptr)) return std::nullopt;
    const GtkFileChooserAction action = kind == DialogKind::OpenFile       ? GTK_FILE_CHOOSER_ACTION_OPEN
                                        : kind == DialogKind::ChooseFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                           : GTK_FILE_CHOOSER_ACTION_SAVE;
    const char* accept = kind == DialogKind::SaveFile ? "_Save" : (kind == DialogKind::ChooseFolder ? "_Select" : "_Open");
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(request.title.c_str(), parent_window(), action, accept, "_Cancel");
    // Over the workbench, which takes no input until the choice is made.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Extensions match in any case.
            std::string pattern = "*.";
            for (char c : ext) {
                // Builds a glob with both cases of each letter: "pdf" gives "*.[pP][dD][fF]".
                // Characters without case stay single, so "mp3" gives "*.[mM][pP]3".
                const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
                if (lo == up) pattern += c;
                else pattern += std::string("[") + lo + up + "]";
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes ownership
    }
    if (request.start_dir) gtk_file_chooser_set_current_folder(chooser, request.start_dir->c_str());
    if (kind == DialogKind::SaveFile) {
        // GTK itself asks before an existing file is chosen, so a returned save path may name a
        // file that exists.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
    }
    std::optional<fs::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; the result then stays empty, as for
        // a dismissal. The string is ours to free once copied.
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    // The native chooser is not owned by its parent window, so this reference must be dropped
    // here.
    g_object_unref(native);
    return chosen;
}

std::optional<fs::path> show_on_main(DialogKind kind, const DialogRequest& request) {
    // GTK is touched only on the thread of the main loop.
    if (g_main_context_is_owner(g_main_context_default())) return run_chooser(kind, request);
    // Run directly above when this thread owns the context, since waiting on the future there
    // would block the very loop that has to fulfil it.
    DialogJob job{kind, &request, {}};
    auto future = job.result.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<DialogJob*>(data);
            j->result.set_value(run_chooser(j->kind, *j->request));
            // The callback must run once only: a second run would set the promise twice and use a
            // job whose stack frame may be gone.
            return G_SOURCE_REMOVE;
        },
        &job);
    // Blocks without a time limit, so the main loop has to keep running for a queued job to
    // finish.
    return future.get();
}

class GtkDialogs : public Dialogs {
public:
    std::optional<fs::path> open_file(const DialogRequest& r) override { return show_on_main(DialogKind::OpenFile, r); }
    std::optional<fs::path> choose_folder(const DialogRequest& r) override {
        return show_on_main(DialogKind::ChooseFolder, r);
    }
    std::optional<fs::path> save_file(const DialogRequest& r) override { return show_on_main(DialogKind::SaveFile, r); }
};

}  // namespace

void install_gtk_dialogs() { install(std::make_shared<GtkDialogs>()); }

}  // namespace platform::dialogs
