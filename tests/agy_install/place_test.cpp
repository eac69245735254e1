// The installer's pieces that need no server: the manifest rules, the
// digest, and placing a verified download.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agy_install/agy_install.h"
#include "platform/process/process.h"
#include "state/state.h"
#include "support/test_support.h"

namespace {

using nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// SHA-512 is 64 bytes, so its hex form has 128 digits. Rows that use this value have a valid
// digest and can only be refused for another field.
const std::string kDigest(128, 'a');

TEST(release_manifest, accepts_only_a_plain_version_a_full_digest_and_an_https_address) {
    struct Case {
        json document;
        bool usable;
    };
    // In the refused objects just one field is bad and the other two are good, so a wrong verdict
    // points at a single rule. The second row is accepted because spaces and the newline are
    // trimmed before the check and upper-case hex is allowed. By contrast, the "HTTPS" scheme in
    // upper case is refused.
    const std::vector<Case> cases = {
        {{{"version", "1.2.3"}, {"url", "https://dl.example/agy.tar.gz"}, {"sha512", kDigest}}, true},
        {{{"version", " 1.2.3-rc_1 "}, {"url", " https://x "}, {"sha512", " " + std::string(128, 'F') + "\n"}}, true},
        {{{"version", "1.2+3"}, {"url", "https://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", "1 2"}, {"url", "https://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", ""}, {"url", "https://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", 1}, {"url", "https://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", "1"}, {"url", "http://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", "1"}, {"url", "HTTPS://x/a"}, {"sha512", kDigest}}, false},
        {{{"version", "1"}, {"url", "https:/"}, {"sha512", kDigest}}, false},
        {{{"version", "1"}, {"url", "https://x/a"}, {"sha512", std::string(127, 'a')}}, false},
        {{{"version", "1"}, {"url", "https://x/a"}, {"sha512", std::string(127, 'a') + "g"}}, false},
        {json::array(), false},
    };
    for (const auto& c : cases) {
        const auto m = agy_install::read_release_manifest(c.document);
        EXPECT_EQ(agy_install::is_usable_release_manifest(m), c.usable) << c.document;
    }
    // Reads the padded second row again to see the cleaned values, not just the verdict. It is
    // picked by position, so a new row placed above it would change what these lines check.
    const auto m = agy_install::read_release_manifest(cases[1].document);
    EXPECT_EQ(m.version, "1.2.3-rc_1");
    EXPECT_EQ(m.url, "https://x");
    EXPECT_EQ(m.sha512, std::string(128, 'f'));
}

TEST(sha512_file_hex, digests_the_whole_file_or_gives_the_system_error) {
    TempDir dir;
    // The extra 17 bytes keep the size from being a multiple of any even block size, so the last
    // read is a short one and its bytes must be counted too.
    const std::string big(3 * 1024 * 1024 + 17, 'z');  // more than one block
    test_support::write_file(dir / "big", big);
    EXPECT_EQ(agy_install::sha512_file_hex(dir / "big").value(), state::sha512_hex(big).value());
    test_support::write_file(dir / "abc", "abc");
    // The check above compares two functions of this program, which could share a mistake. This
    // one compares the start of the digest with a fixed, known value.
    EXPECT_EQ(agy_install::sha512_file_hex(dir / "abc").value().substr(0, 16), "ddaf35a193617aba");
    const auto missing = agy_install::sha512_file_hex(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
}

// A verified download in a work folder, open as the installer holds it.
class Download {
public:
    // The file must be written first, because the open has no O_CREAT and would fail on a path
    // that does not exist yet.
    Download(const fs::path& path, const std::string& bytes) : m_path(path) {
        test_support::write_file(path, bytes);
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~Download() { ::close(m_fd); }
    // The descriptor handed out is closed by this object's destructor, so the Download has to
    // outlive the unpack_and_place call that uses it.
    agy_install::VerifiedArchive archive() const { return {m_path, m_fd}; }

private:
    fs::path m_path;
    int m_fd = -1;
};

// tar.gz bytes of the folder's entries, made with tar.
std::string tar_gz_of(const fs::path& folder, const std::vector<std::string>& entries) {
    platform::process::Command cmd;
    cmd.program = "tar";
    cmd.env["PATH"] = "/usr/bin:/bin";
    // "-f -" sends the archive to standard output, where run() collects it. "-C" makes the member
    // names relative to the folder, and the entries are stored in the order given, which the hard
    // link case relies on.
    cmd.args = {"-czf", "-", "-C", folder.string()};
    cmd.args.insert(cmd.args.end(), entries.begin(), entries.end());
    auto ran = platform::process::run(cmd);
    // EXPECT does not end the function, so a tar that could not be run still reaches the return
    // below, which then gives an empty string.
    EXPECT_TRUE(ran.ok() && ran.value().success());
    return ran.ok() ? ran.value().out : std::string();
}

// Masks the mode down to the permission bits, so it can be compared with a plain octal value.
// fs::status follows links, so the mode is that of the file a link leads to.
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; }

TEST(unpack_and_place, installs_a_plain_executable_over_the_old_one) {
    TempDir dir;
    const fs::path work = dir / "work", dest = dir / "home/.local/bin/agy";
    fs::create_directories(work);
    test_support::write_file(dest, "old");
    // The old file gets no execute bit, so the 0755 expected below cannot have been carried over
    // from it.
    fs::permissions(dest, fs::perms(0600));
    Download download(work / "agy-1-linux.part", "#!/bin/sh\necho new\n");
    ASSERT_TRUE(agy_install::unpack_and_place(download.archive(), false, work, dest).ok());
    EXPECT_EQ(test_support::read_file(dest), "#!/bin/sh\necho new\n");
    EXPECT_EQ(mode_of(dest), fs::perms(0755)) << "a program, whatever the old file's bits";
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dest.parent_path())) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{dest}) << "no temporary is left beside it";
}

TEST(unpack_and_place, takes_antigravity_out_of_a_tar_gz) {
    TempDir dir;
    const fs::path work = dir / "work", dest = dir / "bin/agy";
    fs::create_directories(work);
    test_support::write_file(dir / "src/antigravity", "#!/bin/sh\necho agy\n");
    // A second member shows that only antigravity is placed, and lets the end of the test check
    // that neither member stays in the work folder.
    test_support::write_file(dir / "src/README", "other");
    Download download(work / "a.part", tar_gz_of(dir / "src", {"antigravity", "README"}));
    const auto placed = agy_install::unpack_and_place(download.archive(), true, work, dest);
    ASSERT_TRUE(placed.ok()) << placed.message();
    EXPECT_EQ(test_support::read_file(dest), "#!/bin/sh\necho agy\n");
    EXPECT_EQ(mode_of(dest), fs::perms(0755));
    EXPECT_FALSE(fs::exists(work / "antigravity"));
    EXPECT_FALSE(fs::exists(work / "README"));
}

TEST(unpack_and_place, refuses_an_unpacked_link_or_folder_and_keeps_the_old_tool) {
    TempDir dir;
    const fs::path work = dir / "work", dest = dir / "bin/agy";
    fs::create_directories(work);
    // The target of the symbolic link case. Its text is read back after each case to show that
    // nothing was written through the link.
    test_support::write_file(dir / "secret", "the user's own file");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // fills a source folder with "antigravity"
        // An empty string means that only the fixed start of the message is compared, not the
        // reason that follows it.
        std::string error;
    };
    const std::string not_plain = "Could not unpack the download: the archive's antigravity is not a plain file";
    const std::vector<Case> cases = {
        {"symbolic link", [&](const fs::path& src) { fs::create_symlink(dir / "secret", src / "antigravity"); }, not_plain},
        {"hard link to the part file",
         [&](const fs::path& src) {
             // tar restores a hard link to the first member's name, which in the
             // work folder is the download itself.
             test_support::write_file(src / "a.part", "x");
             // Both names now share one inode, so tar stores the first as a file and the second as
             // a link to it. The member must be called "a.part", like the download in the work
             // folder, or the link would not lead back to the download.
             fs::create_hard_link(src / "a.part", src / "antigravity");
         },
         not_plain},
        {"folder", [&](const fs::path& src) { test_support::write_file(src / "antigravity/inner", "x"); }, not_plain},
        {"missing member", [&](const fs::path& src) { test_support::write_file(src / "other", "x"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so finding "old" afterwards says something about this case
        // and not an earlier one.
        test_support::write_file(dest, "old");
        const fs::path src = dir / ("src-" + std::string(c.name));
        fs::create_directories(src);
        c.make(src);
        std::vector<std::string> members;
        for (const auto& e : fs::directory_iterator(src)) members.push_back(e.path().filename().string());
        // Directory order is unspecified. Sorting puts "a.part" before "antigravity", since '.'
        // comes before 'n', which makes antigravity the member that is stored as the link.
        std::sort(members.begin(), members.end());
        Download download(work / "a.part", tar_gz_of(src, members));
        const auto placed = agy_install::unpack_and_place(download.archive(), true, work, dest);
        ASSERT_FALSE(placed.ok());
        if (!c.error.empty()) EXPECT_EQ(placed.message(), c.error);
        else EXPECT_EQ(placed.message().rfind("Could not unpack the download: ", 0), 0u) << placed.message();
        EXPECT_EQ(test_support::read_file(dest), "old");
        EXPECT_EQ(test_support::read_file(dir / "secret"), "the user's own file");
        // symlink_status looks at the entry itself. Following the link instead would report a
        // leftover link with no target as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(work / "antigravity")));
    }
}

TEST(unpack_and_place, needs_a_destination_folder) {
    TempDir dir;
    Download download(dir / "a.part", "x");
    // A bare "agy" has an empty parent path, so there is no folder to install into.
    EXPECT_EQ(agy_install::unpack_and_place(download.archive(), false, dir.path(), "agy").message(),
              "Invalid install folder");
    // A plain file stands where a folder is needed, so "file/bin" cannot be created. The system's
    // reason ends the message, so only its start is compared.
    test_support::write_file(dir / "file", "x");
    EXPECT_EQ(agy_install::unpack_and_place(download.archive(), false, dir.path(), dir / "file/bin/agy")
                  .message()
                  .rfind("Could not create " + (dir / "file/bin").string() + ": ", 0),
              0u);
}

TEST(run_agy_install_step, runs_the_tool_once_with_install) {
    TempDir dir;
    test_support::write_file(dir / "agy", "#!/bin/sh\necho \"$@\" > \"${0%/*}/ran\"\n");
    fs::permissions(dir / "agy", fs::perms(0755));
    agy_install::run_agy_install_step(dir / "agy");
    // The file is read straight after the call, so the step has to wait for the tool to end. The
    // exact text also shows that no other argument was passed.
    EXPECT_EQ(test_support::read_file(dir / "ran"), "install\n");
    agy_install::run_agy_install_step(dir / "missing");  // nothing to report
}

}  // namespace
