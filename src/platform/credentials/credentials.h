#pragma once
// The system credential store: named secret items (the HTTP engines' API
// keys) behind one process-wide, replaceable implementation. The default
// is the Secret Service (libsecret), reached only when a session bus is
// already there: without one nothing is found and nothing can be saved,
// and no bus is started or waited for. Tests install a FakeStore.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::credentials {

/// The failure of a write when no Secret Service can be reached.
inline constexpr std::string_view kNoKeyringMessage =
    "No system keyring is available (no Secret Service on the session bus), so the API key was not saved.";

/// The failure of a read when the item is there but its keyring is locked.
inline constexpr std::string_view kLockedKeyringMessage =
    "The system keyring is locked, so the saved API key could not be read. Unlock it and try again.";

/// A store of named secrets. Each call may block briefly on the service.
class Store {
public:
    virtual ~Store() = default;
    /// The item's secret; none when there is no such item (or no keyring);
    /// an error when it cannot be read (a locked keyring among others).
    virtual common::Result<std::optional<std::string>> read(std::string_view name) = 0;
    /// Creates or replaces the item.
    virtual common::Status write(std::string_view name, std::string_view secret) = 0;
    /// Removes the item; a missing item counts as removed.
    virtual common::Status remove(std::string_view name) = 0;
};

/// Makes `impl` the process-wide store; nullptr restores the Secret Service.
void install(std::shared_ptr<Store> impl);

/// The store in use (never null).
std::shared_ptr<Store> current();

/// Shortcuts through `current()`.
common::Result<std::optional<std::string>> read(std::string_view name);
common::Status write(std::string_view name, std::string_view secret);
common::Status remove(std::string_view name);

/// The Secret Service store: one schema for the program, one item per name.
std::shared_ptr<Store> secret_service_store();

/// True when a session bus is announced (DBUS_SESSION_BUS_ADDRESS, or the
/// "bus" socket of XDG_RUNTIME_DIR), so that asking it starts nothing.
bool session_bus_available();

/// For tests: items in memory. An unavailable fake behaves like a machine
/// without a keyring: reads find nothing, writes fail with kNoKeyringMessage.
class FakeStore : public Store {
public:
    enum class Availability { Available, NoKeyring };
    explicit FakeStore(Availability availability = Availability::Available) : m_availability(availability) {}

    common::Result<std::optional<std::string>> read(std::string_view name) override;
    common::Status write(std::string_view name, std::string_view secret) override;
    common::Status remove(std::string_view name) override;

    /// A copy of every item.
    std::map<std::string, std::string> items() const;

private:
    Availability m_availability;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_items;
};

/// Installs a store for the life of the object, then restores the previous one.
class ScopedStore {
public:
    explicit ScopedStore(std::shared_ptr<Store> impl);
    ~ScopedStore();
    ScopedStore(const ScopedStore&) = delete;
    ScopedStore& operator=(const ScopedStore&) = delete;

private:
    std::shared_ptr<Store> m_previous;
};

}  // namespace platform::credentials
