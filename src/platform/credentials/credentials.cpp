/*
 * Routes named secret reads, writes and removals to one process-wide store that can be swapped at
 * run time. The free functions take the installed store from current(), which falls back to a
 * shared lazy store when nothing is installed. That lazy store checks for a session bus on each
 * call, then loads the module and forwards to the store it made. FakeStore keeps its items in a
 * map instead, and ScopedStore swaps a store in and puts the old one back.
 */
#include "platform/credentials/credentials.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/credentials/secret_service.h"
#include "platform/loader/loader.h"

namespace platform::credentials {

namespace {

std::mutex g_mutex;
// Null stands for the default store, so install(nullptr) needs no special case. Read and written
// only under g_mutex.
std::shared_ptr<Store> g_current;

bool is_blank_env(const char* value) {
    if (!value) return true;
    for (const char* p = value; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

// The Secret Service as the program's store: libsecret (and GLib under it)
// is loaded only when a session bus is there to reach, at the first call
// that needs it; without a bus nothing is found and nothing can be saved.
class LazySecretService : public Store {
public:
    common::Result<std::optional<std::string>> read(std::string_view name) override {
        if (!session_bus_available()) return std::optional<std::string>{};
        auto* store = TRY(loaded());
        return store->read(name);
    }
    common::Status write(std::string_view name, std::string_view secret) override {
        if (!session_bus_available()) return common::Error{std::string(kNoKeyringMessage)};
        auto* store = TRY(loaded());
        return store->write(name, secret);
    }
    common::Status remove(std::string_view name) override {
        if (!session_bus_available()) return {};
        auto* store = TRY(loaded());
        return store->remove(name);
    }

private:
    // A failed load returns its error through TRY and leaves m_store null, so the next call tries
    // again. Once set, m_store is never replaced, which keeps the raw pointer valid after the lock
    // is released.
    common::Result<Store*> loaded() {
        std::lock_guard lock(m_mutex);
        if (!m_store) {
            const auto* module = TRY(loader::load<SecretServiceModule>("secret_service"));
            m_store = module->make_store();
        }
        return m_store.get();
    }

    std::mutex m_mutex;
    std::shared_ptr<Store> m_store;
};

}  // namespace

std::shared_ptr<Store> secret_service_store() {
    // One instance for the process, so all callers share the store it loads.
    static const auto instance = std::make_shared<LazySecretService>();
    return instance;
}

bool session_bus_available() {
    // A variable that is set but blank, such as " ", counts as unset and falls through to the
    // socket test.
    if (!is_blank_env(std::getenv("DBUS_SESSION_BUS_ADDRESS"))) return true;
    // GLib finds this socket itself when the address is not set; anything
    // past it (dbus-launch autolaunch) would start a bus of its own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (is_blank_env(runtime)) return false;
    struct stat st {};
    const std::string socket = std::string(runtime) + "/bus";
    // A plain file or directory named "bus" does not count.
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void install(std::shared_ptr<Store> impl) {
    std::lock_guard lock(g_mutex);
    g_current = std::move(impl);
}

std::shared_ptr<Store> current() {
    std::lock_guard lock(g_mutex);
    // The fallback runs with g_mutex held, so secret_service_store() must not take that mutex.
    return g_current ? g_current : secret_service_store();
}

// The temporary shared_ptr keeps the store alive until the call returns, even if another thread
// installs a different one meanwhile.
common::Result<std::optional<std::string>> read(std::string_view name) { return current()->read(name); }
common::Status write(std::string_view name, std::string_view secret) { return current()->write(name, secret); }
common::Status remove(std::string_view name) { return current()->remove(name); }

common::Result<std::optional<std::string>> FakeStore::read(std::string_view name) {
    std::lock_guard lock(m_mutex);
    if (m_availability == Availability::NoKeyring) return std::optional<std::string>{};
    const auto it = m_items.find(name);
    if (it == m_items.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

common::Status FakeStore::write(std::string_view name, std::string_view secret) {
    std::lock_guard lock(m_mutex);
    if (m_availability == Availability::NoKeyring) return common::Error{std::string(kNoKeyringMessage)};
    m_items.insert_or_assign(std::string(name), std::string(secret));
    return {};
}

common::Status FakeStore::remove(std::string_view name) {
    std::lock_guard lock(m_mutex);
    // Availability is not consulted: removal succeeds with or without a keyring.
    if (const auto it = m_items.find(name); it != m_items.end()) m_items.erase(it);
    return {};
}

std::map<std::string, std::string> FakeStore::items() const {
    std::lock_guard lock(m_mutex);
    return {m_items.begin(), m_items.end()};
}

ScopedStore::ScopedStore(std::shared_ptr<Store> impl) {
    std::lock_guard lock(g_mutex);
    // Read and replaced under one lock, so no install can slip in between. A null previous value
    // is kept as null and later restores the default.
    m_previous = std::exchange(g_current, std::move(impl));
}

// Nested scopes must end in reverse order, or an outer store comes back too early.
ScopedStore::~ScopedStore() { install(std::move(m_previous)); }

}  // namespace platform::credentials
