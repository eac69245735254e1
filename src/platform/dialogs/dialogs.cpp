/*
 * Sends file and folder requests to one process-wide dialog implementation, and treats them as
 * dismissed when none is installed. The free functions fetch the implementation through current()
 * under a lock, then call it after the lock is released. FakeDialogs answers from a queue and logs
 * requests, FixedFolderDialogs overrides the folder choice alone, and ScopedDialogs swaps an
 * implementation in for a scope.
 */
#include "platform/dialogs/dialogs.h"

#include <utility>

namespace platform::dialogs {

namespace {

class DismissingDialogs : public Dialogs {
public:
    std::optional<fs::path> open_file(const DialogRequest&) override { return std::nullopt; }
    std::optional<fs::path> choose_folder(const DialogRequest&) override { return std::nullopt; }
    std::optional<fs::path> save_file(const DialogRequest&) override { return std::nullopt; }
};

std::mutex g_mutex;
// Null selects the dismissing default; guarded by g_mutex.
std::shared_ptr<Dialogs> g_current;

std::shared_ptr<Dialogs> dismissing() {
    static const auto instance = std::make_shared<DismissingDialogs>();
    return instance;
}

}  // namespace

void install(std::shared_ptr<Dialogs> impl) {
    std::lock_guard lock(g_mutex);
    g_current = std::move(impl);
}

std::shared_ptr<Dialogs> current() {
    std::lock_guard lock(g_mutex);
    // dismissing() runs under g_mutex here, so it must not lock it.
    return g_current ? g_current : dismissing();
}

// The implementation is copied out first so that no lock is held while a
// modal dialog runs.
std::optional<fs::path> open_file(const DialogRequest& request) { return current()->open_file(request); }
std::optional<fs::path> choose_folder(const DialogRequest& request) { return current()->choose_folder(request); }
std::optional<fs::path> save_file(const DialogRequest& request) { return current()->save_file(request); }

void FakeDialogs::push_answer(std::optional<fs::path> answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::optional<fs::path> FakeDialogs::answer(DialogKind kind, const DialogRequest& request) {
    std::lock_guard lock(m_mutex);
    // Recorded before the queue is checked, so a request that gets no answer still appears in
    // shown().
    m_shown.push_back({kind, request});
    if (m_answers.empty()) return std::nullopt;
    // The kind plays no part in the choice: answers go out first in, first out. With "a" and none
    // queued, the first call gets "a", the second and later ones get none.
    auto a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

// A null inner is replaced by the dismissing default, so m_inner can be called without a check.
FixedFolderDialogs::FixedFolderDialogs(std::shared_ptr<Dialogs> inner, fs::path folder)
    : m_inner(inner ? std::move(inner) : dismissing()), m_folder(std::move(folder)) {}
std::optional<fs::path> FixedFolderDialogs::open_file(const DialogRequest& r) { return m_inner->open_file(r); }
// The folder is returned as given, whatever the request asks for.
std::optional<fs::path> FixedFolderDialogs::choose_folder(const DialogRequest&) { return m_folder; }
std::optional<fs::path> FixedFolderDialogs::save_file(const DialogRequest& r) { return m_inner->save_file(r); }

std::optional<fs::path> FakeDialogs::open_file(const DialogRequest& r) { return answer(DialogKind::OpenFile, r); }
std::optional<fs::path> FakeDialogs::choose_folder(const DialogRequest& r) { return answer(DialogKind::ChooseFolder, r); }
std::optional<fs::path> FakeDialogs::save_file(const DialogRequest& r) { return answer(DialogKind::SaveFile, r); }

ScopedDialogs::ScopedDialogs(std::shared_ptr<Dialogs> impl) {
    std::lock_guard lock(g_mutex);
    // The swap happens under a single lock, so the saved value is exactly the one replaced.
    m_previous = std::exchange(g_current, std::move(impl));
}

ScopedDialogs::~ScopedDialogs() { install(std::move(m_previous)); }

}  // namespace platform::dialogs
