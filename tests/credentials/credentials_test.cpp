// The credential store: the fake the other tests use, the rule that finds
// a session bus without starting one, and the real Secret Service in a
// private D-Bus session with its own gnome-keyring.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/credentials/credentials.h"
#include "platform/process/process.h"
#include "support/test_support.h"

namespace {

namespace cred = platform::credentials;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(fake_store, writes_reads_replaces_and_removes_items) {
    cred::FakeStore store;
    // A read has two layers: the result says whether the store could be asked, the optional inside
    // it whether the item exists.
    EXPECT_FALSE(store.read("geminiApiKey").value().has_value());
    ASSERT_TRUE(store.write("geminiApiKey", "k1").ok());
    ASSERT_TRUE(store.write("geminiApiKey", "k2").ok());
    EXPECT_EQ(store.read("geminiApiKey").value(), "k2");
    EXPECT_TRUE(store.remove("geminiApiKey").ok());
    EXPECT_TRUE(store.remove("geminiApiKey").ok());  // a missing item counts as removed
    EXPECT_FALSE(store.read("geminiApiKey").value().has_value());
}

TEST(fake_store, without_a_keyring_finds_nothing_and_refuses_to_save) {
    cred::FakeStore store(cred::FakeStore::Availability::NoKeyring);
    // Reading and saving differ without a keyring: a read succeeds and finds nothing, while a save
    // fails with a message for the user. The empty items() shows that the refused key was not kept
    // anyway.
    const auto saved = store.write("openaiApiKey", "sk-1");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), cred::kNoKeyringMessage);
    EXPECT_FALSE(store.read("openaiApiKey").value().has_value());
    EXPECT_TRUE(store.items().empty());
}

TEST(session_bus, is_found_only_where_it_is_announced) {
    TempDir tmp;
    // Stays in force for both blocks below, so that at first only the runtime folder can announce
    // a bus.
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path().native());
        EXPECT_FALSE(cred::session_bus_available());  // no "bus" socket there
        test_support::write_file(tmp / "bus", "");     // a plain file is not a bus
        EXPECT_FALSE(cred::session_bus_available());
    }
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_FALSE(cred::session_bus_available());
        // An address of nothing but blanks counts as no address.
        ScopedEnv blank("DBUS_SESSION_BUS_ADDRESS", "  ");
        EXPECT_FALSE(cred::session_bus_available());
    }
    // Nothing exists at this path, yet the answer is true: an announced address is enough, and no
    // connection is tried.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    EXPECT_TRUE(cred::session_bus_available());
}

TEST(secret_service_store, without_a_session_bus_reads_nothing_and_refuses_to_save) {
    // With both variables gone there is no announced bus, and the real store must behave as the
    // fake one does without a keyring.
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    auto store = cred::secret_service_store();
    const auto read = store->read("anthropicApiKey");
    ASSERT_TRUE(read.ok()) << read.message();
    EXPECT_FALSE(read.value().has_value());
    const auto saved = store->write("anthropicApiKey", "sk-ant");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.message(), cred::kNoKeyringMessage);
}

// The work of the real keyring test, run by this program inside the
// private session that the next test starts.
TEST(secret_service_store, inside_private_session) {
    // The variable is set only by the tests that start the private session. Without this guard an
    // ordinary run would write and remove keys in the user's own keyring.
    if (!std::getenv("KV_TEST_INSIDE_KEYRING_SESSION")) GTEST_SKIP() << "runs inside the private session only";
    auto store = cred::secret_service_store();
    ASSERT_TRUE(cred::session_bus_available());
    ASSERT_TRUE(store->write("geminiApiKey", "AIza-one").ok());
    ASSERT_TRUE(store->write("geminiApiKey", "AIza-two").ok());
    // A second item with a non-ASCII character: it must come back unchanged, and must survive the
    // removal of the other one below.
    ASSERT_TRUE(store->write("openaiApiKey", "sk-ü").ok());
    EXPECT_EQ(store->read("geminiApiKey").value(), "AIza-two");
    EXPECT_EQ(store->read("openaiApiKey").value(), "sk-ü");
    EXPECT_FALSE(store->read("anthropicApiKey").value().has_value());
    ASSERT_TRUE(store->remove("geminiApiKey").ok());
    // As in the fake store, removing an item that is already gone succeeds.
    ASSERT_TRUE(store->remove("geminiApiKey").ok());
    EXPECT_FALSE(store->read("geminiApiKey").value().has_value());
    EXPECT_EQ(store->read("openaiApiKey").value(), "sk-ü");
}

// A keyring locked after the key was stored: the item is there but cannot
// be read, which must not look like a missing key.
TEST(secret_service_store, locked_inside_private_session) {
    if (!std::getenv("KV_TEST_INSIDE_KEYRING_SESSION")) GTEST_SKIP() << "runs inside the private session only";
    auto store = cred::secret_service_store();
    // The item has to be stored before the lock, since a locked keyring refuses writes, as the
    // last check shows.
    ASSERT_TRUE(store->write("geminiApiKey", "AIza-kept").ok());
    platform::process::Command lock;
    lock.program = "dbus-send";
    // With --print-reply dbus-send waits for the answer, so the lock request has been handled
    // before the read below.
    lock.args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"};
    const auto locked = platform::process::run(lock, {.timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(locked.ok() && locked->exit_code == 0) << (locked.ok() ? locked->err : locked.message());
    const auto read = store->read("geminiApiKey");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.message(), cred::kLockedKeyringMessage);
    EXPECT_TRUE(store->read("openaiApiKey").value() == std::nullopt);  // no item at all is still no error
    EXPECT_FALSE(store->write("openaiApiKey", "sk-new").ok());
}

// Runs this same program again inside a private keyring session, limited to the one named test.
// The temporary home has to live until the run is over, so it is a local of this function. A
// failed ASSERT here leaves only this helper, not the test that called it.
void run_inside_private_session(const std::string& test_name) {
    TempDir home;
    auto c = test_support::private_keyring_command(home.path(), {::program_invocation_name, "--gtest_filter=" + test_name});
    // Opens the guard of the inner tests in the child process only, and makes the tests that start
    // sessions skip there, so that sessions cannot nest.
    c.env["KV_TEST_INSIDE_KEYRING_SESSION"] = "1";
    // No display: an unlock prompt fails at once instead of waiting for a user.
    c.env["DISPLAY"] = std::nullopt;
    c.env["WAYLAND_DISPLAY"] = std::nullopt;
    const auto r = platform::process::run(c, {.timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    // The exit code is not enough, because a skipped test also ends with 0. Only the OK line
    // proves that the inner test ran and passed.
    EXPECT_NE(r->out.find("[       OK ] " + test_name), std::string::npos) << r->out;
}

TEST(secret_service_store, reports_a_locked_keyring_as_a_failed_read) {
    if (std::getenv("KV_TEST_INSIDE_KEYRING_SESSION")) GTEST_SKIP() << "already inside";
    if (!test_support::private_keyring_available()) GTEST_SKIP() << "dbus or gnome-keyring is not installed";
    // This name must match the suite and test name above exactly, as it serves both as the filter
    // and as the text looked for in the output.
    run_inside_private_session("secret_service_store.locked_inside_private_session");
}

TEST(secret_service_store, stores_reads_and_removes_items_in_a_private_keyring) {
    if (std::getenv("KV_TEST_INSIDE_KEYRING_SESSION")) GTEST_SKIP() << "already inside";
    if (!test_support::private_keyring_available()) GTEST_SKIP() << "dbus or gnome-keyring is not installed";
    TempDir home;
    // Builds its command directly, so unlike run_inside_private_session it leaves the display
    // variables as private_keyring_command gives them.
    auto c = test_support::private_keyring_command(
        home.path(), {::program_invocation_name, "--gtest_filter=secret_service_store.inside_private_session"});
    c.env["KV_TEST_INSIDE_KEYRING_SESSION"] = "1";
    const auto r = platform::process::run(c, {.timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    EXPECT_NE(r->out.find("[       OK ] secret_service_store.inside_private_session"), std::string::npos) << r->out;
}

}  // namespace
