#pragma once
// Native file and folder dialogs behind one process-wide, replaceable
// implementation. Without a display (MCP mode, the self test) every dialog
// counts as dismissed; the desktop installs the GTK dialogs at start, and
// tests install a FakeDialogs.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::dialogs {

namespace fs = std::filesystem;

/// A named group of extensions, e.g. {"PDF & LaTeX Files", {"pdf", "tex"}}.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot
};

/// What a dialog shows.
struct DialogRequest {
    std::string title;
    std::vector<FileFilter> filters;
    std::optional<fs::path> start_dir;  // none: the platform's choice
    std::string default_name;           // save dialogs only
};

enum class DialogKind { OpenFile, ChooseFolder, SaveFile };

/// A dialog implementation. Each call is modal and blocks the caller until
/// the user picks (the chosen path) or dismisses (none).
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual std::optional<fs::path> open_file(const DialogRequest& request) = 0;
    virtual std::optional<fs::path> choose_folder(const DialogRequest& request) = 0;
    virtual std::optional<fs::path> save_file(const DialogRequest& request) = 0;
};

/// Makes `impl` the process-wide implementation; nullptr restores the
/// default, which dismisses every dialog.
void install(std::shared_ptr<Dialogs> impl);

/// The implementation in use (never null).
std::shared_ptr<Dialogs> current();

/// Shortcuts through `current()`.
std::optional<fs::path> open_file(const DialogRequest& request);
std::optional<fs::path> choose_folder(const DialogRequest& request);
std::optional<fs::path> save_file(const DialogRequest& request);

/// For tests: answers queued paths in order (none once the queue is empty,
/// or for a queued none) and records every request.
class FakeDialogs : public Dialogs {
public:
    struct Shown {
        DialogKind kind;
        DialogRequest request;
    };

    void push_answer(std::optional<fs::path> answer);
    std::vector<Shown> shown() const;

    std::optional<fs::path> open_file(const DialogRequest& request) override;
    std::optional<fs::path> choose_folder(const DialogRequest& request) override;
    std::optional<fs::path> save_file(const DialogRequest& request) override;

private:
    std::optional<fs::path> answer(DialogKind kind, const DialogRequest& request);

    mutable std::mutex m_mutex;
    std::deque<std::optional<fs::path>> m_answers;
    std::vector<Shown> m_shown;
};

/// Folder dialogs answer `folder` at once; the other dialogs are `inner`'s.
/// A window driven by WebDriver cannot answer a native dialog, so its tests
/// name the folder beforehand.
class FixedFolderDialogs : public Dialogs {
public:
    FixedFolderDialogs(std::shared_ptr<Dialogs> inner, fs::path folder);
    std::optional<fs::path> open_file(const DialogRequest& request) override;
    std::optional<fs::path> choose_folder(const DialogRequest& request) override;
    std::optional<fs::path> save_file(const DialogRequest& request) override;

private:
    std::shared_ptr<Dialogs> m_inner;
    fs::path m_folder;
};

/// Installs an implementation for the life of the object, then restores the previous one.
class ScopedDialogs {
public:
    explicit ScopedDialogs(std::shared_ptr<Dialogs> impl);
    ~ScopedDialogs();
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    std::shared_ptr<Dialogs> m_previous;
};

}  // namespace platform::dialogs
