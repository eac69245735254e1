// Collaboration rooms in two real windows (two data folders, two WebDriver
// sessions) against the test room server on loopback: the host starts a
// room from a project with text and binary files, the guest clones it by
// the invite link, both type in one file and see each other's edits land in
// the editor and on disk, peer chips and laser dots, following a peer, a
// lost connection and its return, an altered update and a wrong key. The
// server's stored data is searched for the project's text. Screenshots of
// the main states are saved beside the program.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/process/process.h"
#include "shell_env/shell_env.h"
#include "state/state.h"
#include "support/test_support.h"
#include "window/harness.h"
#include "window/page.h"

namespace {

using json = nlohmann::json;
using test_support::TempDir;
namespace fs = std::filesystem;

// Words that appear only in the project and the edits, so the server's
// stored bytes can be searched for them.
constexpr const char* kSecretText = "QuokkaTheoremOfSealedRooms";
constexpr const char* kSecretBinary = "PLAINFIGUREBYTES-7f3a";
constexpr const char* kHostEdit = "HostTypedMarmoset";
constexpr const char* kGuestEdit = "GuestTypedPangolin";
constexpr const char* kOfflineEdit = "WhileOfflineOcelot";
constexpr const char* kComment = "CommentOfTheWombat";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Every file under `root` with its bytes, so a folder can be compared whole.
std::map<std::string, std::string> folder_bytes(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_all(e.path());
    return out;
}

/// The room server of the tests, on a loopback port, keeping its sealed
/// data in a folder as well.
class RoomServer {
public:
    explicit RoomServer(const fs::path& data, int port = 0, std::vector<std::string> options = {})
        : m_data(data), m_options(std::move(options)) {
        start(port);
    }
    ~RoomServer() { stop(); }

    void start(int port) {
        auto cmd = shell_env::command_with_path("node");
        cmd.args = {(fs::path(KESTROVA_SOURCE_DIR) / "tests/room_server/server.mjs").string(), "--data", m_data.string(),
                    "--port", std::to_string(port)};
        cmd.args.insert(cmd.args.end(), m_options.begin(), m_options.end());
        cmd.cwd = fs::path(KESTROVA_SOURCE_DIR);
        auto child = platform::process::spawn(cmd);
        if (!child.ok()) {
            m_error = child.message();
            return;
        }
        m_child = std::move(child.value());
        const std::string line = test_support::read_first_line(m_child.stdout_fd(), std::chrono::seconds(20));
        const auto at = line.find("http://");
        if (at == std::string::npos) {
            m_error = "the room server did not start: " + line;
            return;
        }
        m_url = line.substr(at, line.find('\n', at) - at);
        m_port = std::stoi(m_url.substr(m_url.rfind(':') + 1));
        m_error.clear();
    }
    void stop() {
        if (m_child.pid() > 0) {
            m_child.kill_group();
            (void)m_child.wait();
        }
        m_child = platform::process::Child();
    }
    bool ok() const { return m_error.empty() && !m_url.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& url() const { return m_url; }
    int port() const { return m_port; }

    /// Every byte the server stored, file by file, and the decoded bytes of
    /// each payload of its rooms (so that text merely encoded would be found).
    std::string stored() const {
        std::string all;
        for (const auto& e : fs::recursive_directory_iterator(m_data)) {
            if (!e.is_regular_file()) continue;
            all += read_all(e.path());
            if (e.path().filename() != "room.json") continue;
            const auto doc = json::parse(read_all(e.path()), nullptr, false);
            if (!doc.is_object()) continue;
            if (doc.contains("snapshot") && doc["snapshot"].is_object()) add_decoded(all, doc["snapshot"].value("payload", ""));
            for (const auto& u : doc.value("updates", json::array())) add_decoded(all, u.value("payload", ""));
        }
        return all;
    }

private:
    static void add_decoded(std::string& all, const std::string& payload) {
        const auto dot = payload.find('.');
        for (const auto& part : {payload.substr(0, dot), dot == std::string::npos ? std::string() : payload.substr(dot + 1)})
            if (auto bytes = state::base64_decode(part)) all += *bytes;
    }

    fs::path m_data;
    std::vector<std::string> m_options;
    platform::process::Child m_child;
    std::string m_url;
    std::string m_error;
    int m_port = 0;
};

// Page helpers: wait for the workbench, reach the editor, the room and the
// status pill.
constexpr const char* kHelpers = R"JS(
  await until(() => window.__VLX_WORKBENCH__ && window.__VLX_COLLAB__ && window.__VLX_LATEX__);
  const wb = window.__VLX_WORKBENCH__;
  const C = window.__VLX_COLLAB__;
  const ed = () => window.__VLX_LATEX__.editor();
  const pill = () => ($('statusPill') && $('statusPill').firstChild ? $('statusPill').firstChild.textContent : '');
  const pills = () => window.__pills || [];
  if (!window.__pills && $('statusPill')) {
    window.__pills = [];
    new MutationObserver(() => window.__pills.push(pill())).observe($('statusPill'), {childList: true, subtree: true, characterData: true});
  }
  const openDialog = async (tab) => { wb.features.call('openCollabDialog', tab); await until(() => $('collabModal').classList.contains('visible')); await idle(); await settled(); };
  // Each person gets a colour of their own, so the screenshots tell them apart.
  const saveSettings = async (server, name) => {
    await openDialog('settings');
    $('collabServerUrlInput').value = server;
    $('collabNameInput').value = name;
    $('collabColorInput').value = name.startsWith('Host') ? '#c63636' : '#1e7e46';
    $('btnSaveCollabSettings').click();
    return until(() => pills().includes('Collab settings saved ✓'));
  };
  const typeAtEnd = (text) => { const e = ed(); e.setCursor(e.lineCount(), 1); e.typeText(text); };
)JS";

class Collaborators : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<RoomServer>(m_server_data.path());
        ASSERT_TRUE(m_server->ok()) << m_server->error();
        write_project();
        (void)state::write_json_atomic(m_host_data / "state.json", json{{"last_pdf", (m_project / "main.pdf").string()}});
        ASSERT_TRUE(m_display.ok()) << "no Xvfb";
        m_host = std::make_unique<window_test::Session>(m_display, m_host_data.path(), m_host_home.path());
        ASSERT_TRUE(m_host->ok()) << m_host->error();
        // The guest's folder dialog answers the clone's folder, reached
        // through a link: remote edits must still find it on disk.
        const fs::path linked = m_clone.parent_path().parent_path() / "linked";
        fs::create_directories(m_clone.parent_path());
        fs::create_directory_symlink(m_clone.parent_path(), linked);
        m_guest = std::make_unique<window_test::Session>(
            m_display, m_guest_data.path(), m_guest_home.path(),
            std::map<std::string, std::string>{{"VLX_AUTOMATION_FOLDER_CHOICE", (linked / "clone").string()}});
        ASSERT_TRUE(m_guest->ok()) << m_guest->error();
    }

    void write_project() {
        m_project = fs::canonical(m_host_project.path());
        test_support::write_file(m_project / "main.tex",
                                 std::string("\\documentclass{article}\n\\begin{document}\n\\section{One}\n") + kSecretText +
                                     "\n\\input{chapter}\n\\newpage\n\\section{Two}\nSecond page.\n\\newpage\n"
                                     "\\section{Three}\nThird page.\n\\end{document}\n");
        test_support::write_file(m_project / "chapter.tex", "A chapter of the project.\n");
        std::string png("\x89PNG\r\n\x1a\n", 8);
        png += kSecretBinary;
        png += std::string("\0\1\2\3\xff", 5);
        test_support::write_file(m_project / "figures/plot.png", png);
        auto cmd = shell_env::command_with_path("pdflatex");
        cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "main.tex"};
        cmd.cwd = m_project;
        const auto out = platform::process::run(cmd, {.timeout = std::chrono::seconds(120)});
        ASSERT_TRUE(out.ok() && out.value().success()) << (out.ok() ? out.value().out : out.message());
        m_clone = fs::canonical(m_guest_home.path()) / "disk" / "clone";
    }

    json host(const std::string& body) { return run(*m_host, body); }
    json guest(const std::string& body) { return run(*m_guest, body); }
    static json run(window_test::Session& s, const std::string& body) {
        return window_test::value_of(s.run(std::string(window_test::kPagePrelude) + kHelpers + body),
                                     "\nin the script ending:\n" + body.substr(body.size() > 300 ? body.size() - 300 : 0));
    }
    void shot(window_test::Session& s, const std::string& name) { EXPECT_TRUE(window_test::save_shot(s, "collab-" + name + ".png")) << name; }

    /// Polls `condition` (a page expression) in short scripts, so that a
    /// slow machine never meets WebDriver's script time-out.
    static bool wait_in(window_test::Session& s, const std::string& condition, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const auto answer = s.run(std::string(window_test::kPagePrelude) + kHelpers + "return await until(() => " + condition + ", 3000);");
            if (answer.value("ok", json()) == json(true)) return true;
        }
        return false;
    }

    /// Both type at the end of the open file; each sees the other's words.
    void type_in_both_and_see_each_other() {
        (void)host(std::string("typeAtEnd('") + kHostEdit + "\\n');");
        (void)guest(std::string("typeAtEnd('") + kGuestEdit + "\\n');");
        const auto seen = json::array({host(std::string("return until(() => ed().getText().includes('") + kGuestEdit + "'));"),
                                       guest(std::string("return until(() => ed().getText().includes('") + kHostEdit + "'));")});
        EXPECT_EQ(seen, json::array({true, true}));
    }

    /// Host starts a room from its project; answers the invite link.
    std::string start_room() {
        EXPECT_TRUE(wait_in(*m_host, "wb.state.pdfDoc && wb.state.editor.relPath && ed() && ed().getText().length > 0", 60));
        EXPECT_EQ(host("return saveSettings('" + m_server->url() + "', 'Host Ada');"), true);
        (void)host("$('collabTabRoom').click(); $('btnStartCollabRoom').click();");
        EXPECT_TRUE(wait_in(*m_host, "pills().includes('☁ E2EE Collab Room ready!')", 60));
        const auto started = host(R"JS(
          return {hint: $('collabStartHint').textContent, invite: $('collabInviteInput').value, roomHint: $('collabRoomHint').textContent,
                  files: [...C.room.yfiles.keys()].sort(), assets: [...C.room.yassets.keys()].sort(),
                  active: getComputedStyle($('collabRoomActiveBox')).display !== 'none',
                  label: $('btnCollab').textContent, live: $('btnCollab').classList.contains('live')};
        )JS");
        EXPECT_EQ(started.value("hint", "?"), "") << started.dump();
        EXPECT_EQ(started.value("files", json()), json({"chapter.tex", "main.tex"}));
        EXPECT_EQ(started.value("assets", json()), json({"figures/plot.png", "main.pdf"}));
        EXPECT_TRUE(started.value("active", false));
        EXPECT_TRUE(started.value("live", false));
        EXPECT_EQ(started.value("label", ""), "Collab room (1)");
        // The room runs on the loopback server, and the panel says so rather than promising a cloud.
        const std::string room_hint = started.value("roomHint", "");
        EXPECT_NE(room_hint.find(m_server->url()), std::string::npos) << room_hint;
        EXPECT_NE(room_hint.find("cannot reach"), std::string::npos) << room_hint;
        EXPECT_EQ(room_hint.find("Cloudflare"), std::string::npos) << room_hint;
        return started.value("invite", "");
    }

    /// Guest clones the room into m_clone (its folder dialog answers that folder, by a link).
    json clone_room(const std::string& invite) {
        EXPECT_EQ(guest("return saveSettings('" + m_server->url() + "', 'Guest Bob');"), true);
        (void)guest("$('collabTabJoin').click(); $('collabJoinUrlInput').value = '" + invite + "'; $('btnJoinCloneLocal').click();");
        const bool ok = wait_in(*m_guest, std::string("C.room.connected && wb.state.path && wb.state.path.endsWith('/clone/main.pdf') "
                                                      "&& wb.state.editor.relPath === 'main.tex' && ed() && ed().getText().includes('") +
                                              kSecretText + "')", 60);
        auto answer = guest(R"JS(
          await until(() => pills().includes('Cloned & synced project!'), 3000);
          return {path: wb.state.path, status: $('collabJoinStatus').textContent, pills: pills(),
                  dialog: $('collabModal').classList.contains('visible')};
        )JS");
        answer["ok"] = ok;
        return answer;
    }

    TempDir m_server_data, m_host_data, m_host_home, m_host_project, m_guest_data, m_guest_home;
    fs::path m_project, m_clone;
    std::unique_ptr<RoomServer> m_server;
    window_test::Display m_display;
    std::unique_ptr<window_test::Session> m_host, m_guest;
};

TEST_F(Collaborators, edit_one_project_together_and_the_server_sees_only_sealed_data) {
    const auto invite = start_room();
    ASSERT_NE(invite.find("/collab/?room=vlx_"), std::string::npos) << invite;
    ASSERT_NE(invite.find("#key="), std::string::npos) << invite;
    shot(*m_host, "host-room");

    const auto cloned = clone_room(invite);
    ASSERT_TRUE(cloned.value("ok", false)) << cloned.dump();
    EXPECT_FALSE(cloned.value("dialog", true));
    EXPECT_EQ(read_all(m_clone / "figures/plot.png"), read_all(m_project / "figures/plot.png"));
    EXPECT_EQ(read_all(m_clone / "chapter.tex"), read_all(m_project / "chapter.tex"));
    shot(*m_guest, "guest-cloned");

    // Both type into main.tex; each sees the other's words, and the remote
    // edit is written to the other's disk.
    type_in_both_and_see_each_other();
    EXPECT_TRUE(window_test::eventually([&] { return read_all(m_project / "main.tex").find(kGuestEdit) != std::string::npos; }, 15));
    EXPECT_TRUE(window_test::eventually([&] { return read_all(m_clone / "main.tex").find(kHostEdit) != std::string::npos; }, 15));
    shot(*m_host, "host-both-edits");

    // Peer chips in the host's dialog, and the guest's laser dot on the host's page 1.
    const auto chips = host(R"JS(
      await openDialog('room');
      await until(() => $('collabPeersList').querySelectorAll('.collab-peer-chip').length === 2);
      return [...$('collabPeersList').querySelectorAll('.collab-peer-chip')].map((c) => c.textContent + (c.classList.contains('clickable') ? ' [click]' : ''));
    )JS");
    EXPECT_EQ(chips, json({"Host Ada (you)", "Guest Bob [click]"})) << chips.dump();
    shot(*m_host, "host-peers");
    // The room panel in the dark theme, for the eye.
    (void)host("$('appThemeSelect').value = 'dark'; $('appThemeSelect').dispatchEvent(new Event('change', {bubbles: true}));");
    shot(*m_host, "host-peers-dark");
    (void)host("$('appThemeSelect').value = 'light'; $('appThemeSelect').dispatchEvent(new Event('change', {bubbles: true}));");
    (void)host("$('btnCloseCollabModal').click();");
    (void)guest(R"JS(
      await until(() => wb.state.pdfDoc && $('pageBox1'));
      const r = $('pageBox1').getBoundingClientRect();
      $('pageBox1').dispatchEvent(new PointerEvent('pointermove', {bubbles: true, clientX: r.left + r.width * 0.4, clientY: r.top + r.height * 0.25}));
    )JS");
    const auto laser = host(R"JS(
      await until(() => document.querySelector('#pageBox1 .collab-laser'));
      const m = document.querySelector('#pageBox1 .collab-laser');
      // The pointer's position arrives in whole pixels of the guest's page.
      const near = (text, want) => Math.abs(parseFloat(text) - want) < 0.5;
      return m ? {label: m.textContent, at: near(m.style.left, 40) && near(m.style.top, 25), bar: $('collabFollowBar').textContent} : null;
    )JS");
    EXPECT_EQ(laser, json({{"label", "Guest Bob"}, {"at", true}, {"bar", "Follow Guest Bob"}})) << laser.dump();
    shot(*m_host, "host-laser");

    // The host follows the guest, then the wheel stops following.
    const auto followed = host(R"JS(
      $('collabFollowBar').querySelector('button').click();
      await until(() => C.room.followClientId !== null);
      return {bar: $('collabFollowBar').textContent};
    )JS");
    EXPECT_EQ(followed.value("bar", ""), "Following Guest BobStop");
    // The guest scrolls to the middle of page 2; the host shows the same
    // place of that page, whatever its own zoom.
    (void)guest("await until(() => $('pageBox2')); $('viewerWrap').scrollTop = $('pageBox2').offsetTop + $('pageBox2').offsetHeight / 2; await frame(); await idle();");
    const auto follow = host(R"JS(
      const wrap = $('viewerWrap');
      const peerView = () => {
        const peer = [...C.room.awareness.getStates().entries()].find(([id]) => id !== C.room.awareness.clientID);
        return peer && peer[1].pdfView;
      };
      const offset = () => {
        const box = $('pageBox2').getBoundingClientRect();
        return (wrap.scrollTop - (box.top - wrap.getBoundingClientRect().top + wrap.scrollTop)) / box.height;
      };
      const reached = await until(() => peerView() && peerView().page === 2 && Math.abs(offset() - peerView().offsetY) < 0.02, 10000);
      return {reached, view: peerView(), offset: offset()};
    )JS");
    EXPECT_TRUE(follow.value("reached", false)) << follow.dump();
    shot(*m_host, "host-following");
    const auto stopped = host(R"JS(
      $('viewerWrap').dispatchEvent(new WheelEvent('wheel', {bubbles: true, deltaY: 40}));
      await frame();
      return {following: C.room.followClientId, bar: $('collabFollowBar').textContent};
    )JS");
    EXPECT_EQ(stopped, json({{"following", nullptr}, {"bar", "Follow Guest Bob"}}));

    // The connection drops; an edit made meanwhile waits, and is sent once the server is back.
    const int port = m_server->port();
    // What the server stored so far; a restarted server rewrites its room.
    const auto stored_before = m_server->stored();
    m_server->stop();
    (void)guest(std::string("await until(() => pills().includes('Collab connection lost — reconnecting...')); typeAtEnd('") +
                kOfflineEdit + "\\n'); return C.client.hasPendingWrites();");
    // Leaving now would drop that edit: Disconnect and closing the window ask first.
    const auto guarded = guest(R"JS(
      await until(() => C.client.hasPendingWrites());
      const asked = async (start) => {
        start();
        await until(() => $('ksDialogModal').classList.contains('visible'));
        const text = $('ksDialogMsg').textContent;
        $('ksDialogCancel').click();
        await until(() => !$('ksDialogModal').classList.contains('visible'));
        return text;
      };
      const disconnect = await asked(() => { $('btnDisconnectCollab').click(); });
      let closeAnswer = null;
      const close = await asked(() => { window.__VLX_ON_CLOSE_REQUEST__().then((v) => { closeAnswer = v; }); });
      await until(() => closeAnswer !== null);
      return {disconnect, close, closeAnswer, connected: C.room.connected, pending: C.client.hasPendingWrites()};
    )JS");
    const std::string ask = "Some collaboration edits are unsynced. Leave and discard those changes?";
    EXPECT_EQ(guarded, json({{"disconnect", ask}, {"close", ask}, {"closeAnswer", false}, {"connected", true}, {"pending", true}}))
        << guarded.dump();
    m_server->start(port);
    ASSERT_TRUE(m_server->ok()) << m_server->error();
    EXPECT_TRUE(wait_in(*m_host, std::string("ed().getText().includes('") + kOfflineEdit + "')", 60));
    EXPECT_EQ(guest("return until(() => !C.client.hasPendingWrites());"), true);

    // The server holds no plaintext of the project or of the edits.
    const auto stored = stored_before + m_server->stored();
    EXPECT_NE(stored_before.size(), 0u);
    for (const char* word : {kSecretText, kSecretBinary, kHostEdit, kGuestEdit, kOfflineEdit, "chapter.tex", "Host Ada"})
        EXPECT_EQ(stored.find(word), std::string::npos) << word;

    // Disconnect: the menu entry and the room panel go back to idle.
    const auto left = host(R"JS(
      await openDialog('room');
      $('btnDisconnectCollab').click();
      await until(() => !C.room.connected);
      return {connected: C.room.connected, label: $('btnCollab').textContent,
              idle: getComputedStyle($('collabRoomIdleBox')).display !== 'none', lasers: document.querySelectorAll('.collab-laser').length};
    )JS");
    EXPECT_EQ(left, json({{"connected", false}, {"label", "Collab room"}, {"idle", true}, {"lasers", 0}}));
}

TEST_F(Collaborators, altered_updates_hostile_presence_a_wrong_key_and_a_refused_clone_change_nothing) {
    const auto invite = start_room();
    ASSERT_FALSE(invite.empty());
    const auto cloned = clone_room(invite);
    ASSERT_TRUE(cloned.value("ok", false)) << cloned.dump();

    // Someone with the room's address but not its key sends an update; the
    // host skips it, says so once, and the room goes on.
    const auto room_id = invite.substr(invite.find("room=") + 5, 16);
    (void)guest(R"JS(
      const ws = new WebSocket(')JS" + m_server->url() + R"JS('.replace('http://', 'ws://') + '/ws/)JS" + room_id + R"JS(');
      await new Promise((r) => ws.addEventListener('message', r, {once: true}));
      ws.send(JSON.stringify({type: 'sync', id: 1, payload: 'AAAAAAAAAAAAAAAA.bm90IHNlYWxlZA'}));
      ws.send(JSON.stringify({type: 'sync', id: 2, payload: 'AAAAAAAAAAAAAAAA.YWx0ZXJlZA'}));
      // Both updates have left before the socket closes.
      await until(() => ws.bufferedAmount === 0, 5000);
      ws.close();
    )JS");
    const auto skipped = host(R"JS(
      await until(() => pills().some((p) => p.startsWith('Skipped a collaboration update')));
      return {skipped: pills().filter((p) => p.startsWith('Skipped a collaboration update')).length > 0, connected: C.room.connected};
    )JS");
    EXPECT_EQ(skipped, json({{"skipped", true}, {"connected", true}}));
    (void)guest(std::string("typeAtEnd('") + kGuestEdit + "\\n');");
    EXPECT_EQ(host(std::string("return until(() => ed().getText().includes('") + kGuestEdit + "'));"), true);

    // A peer that holds the key but sends markup as its name and style as
    // its colour: the host draws the name as text and its own colours.
    (void)guest(R"JS(
      C.room.awareness.setLocalStateField('user', {name: '<img id=peerImg src=x>Eve', color: 'red; background-image: url(http://127.0.0.1:9/x)'});
      ed().focus();
      ed().setCursor(2, 3);
      await until(() => C.room.awareness.getLocalState().cursor, 3000);
      const r = $('pageBox1').getBoundingClientRect();
      $('pageBox1').dispatchEvent(new PointerEvent('pointermove', {bubbles: true, clientX: r.left + 50, clientY: r.top + 50}));
    )JS");
    const auto hostile = host(R"JS(
      await openDialog('room');
      await until(() => [...$('collabPeersList').children].some((c) => c.textContent.includes('Eve')) && document.querySelector('.collab-laser'));
      const chip = [...$('collabPeersList').children].find((c) => c.textContent.includes('Eve'));
      const carets = [...document.querySelectorAll('.cm-ySelectionCaret')].map((c) => c.getAttribute('style') || '');
      return {chip: chip && chip.textContent, img: !!document.getElementById('peerImg'),
              laser: document.querySelector('.collab-laser').style.getPropertyValue('--peer-color'),
              carets: carets.length > 0, styles: carets.filter((st) => st.includes('url(')).length};
    )JS");
    EXPECT_EQ(hostile, json({{"chip", "<img id=peerImg src=x>Eve"}, {"img", false}, {"laser", "#4b86ff"}, {"carets", true}, {"styles", 0}})) << hostile.dump();
    (void)host("$('btnCloseCollabModal').click();");

    // A link with another key opens nothing of the room.
    std::string wrong = invite.substr(0, invite.find("#key=")) + "#key=" + std::string(43, 'A');
    const auto refused = guest(R"JS(
      $('btnDisconnectCollab').click();
      await until(() => !C.room.connected);
      await openDialog('join');
      $('collabJoinUrlInput').value = ')JS" + wrong + R"JS(';
      $('btnJoinBrowserOnly').click();
      await until(() => $('collabJoinStatus').textContent.startsWith('Join failed'));
      return {status: $('collabJoinStatus').textContent, connected: C.room.connected};
    )JS");
    EXPECT_EQ(refused.value("status", "").rfind("Join failed: Wrong E2EE key or corrupted room data: ", 0), 0u) << refused.dump();
    EXPECT_FALSE(refused.value("connected", true));
    shot(*m_guest, "guest-wrong-key");

    // Cloning again over a changed copy asks first: Cancel leaves the room
    // and the folder as they were; OK backs the copy up and replaces it.
    const std::string changed = "My own local chapter.\n";
    test_support::write_file(m_clone / "chapter.tex", changed);
    const std::string clone_again = R"JS(
      await openDialog('join');
      $('collabJoinUrlInput').value = ')JS" + invite + R"JS(';
      $('btnJoinCloneLocal').click();
      await until(() => $('ksDialogModal').classList.contains('visible'));
      const question = $('ksDialogMsg').textContent;
    )JS";
    const auto cancelled = guest(clone_again + R"JS(
      $('ksDialogCancel').click();
      await until(() => $('collabJoinStatus').textContent.startsWith('Join failed'));
      return {question, status: $('collabJoinStatus').textContent, connected: C.room.connected};
    )JS");
    // The clone's own PDF and the guest's typing differ from the room as well.
    EXPECT_EQ(cancelled.value("question", "").rfind("This folder already has 3 file(s) that differ from the room's version:\n\n", 0), 0u)
        << cancelled.dump();
    EXPECT_NE(cancelled.value("question", "").find("  • chapter.tex"), std::string::npos) << cancelled.dump();
    EXPECT_EQ(cancelled.value("status", ""), "Join failed: Cancelled — no files were changed.");
    EXPECT_FALSE(cancelled.value("connected", true));
    EXPECT_EQ(read_all(m_clone / "chapter.tex"), changed);
    const auto replaced = guest(clone_again + R"JS(
      $('ksDialogOk').click();
      await until(() => pills().some((p) => p.startsWith('Backed up 3 replaced file(s) to ')));
      return {connected: C.room.connected, note: pills().find((p) => p.startsWith('Backed up')) || ''};
    )JS");
    EXPECT_TRUE(replaced.value("connected", false)) << replaced.dump();
    EXPECT_EQ(read_all(m_clone / "chapter.tex"), read_all(m_project / "chapter.tex"));
    bool backed_up = false;
    for (const auto& e : fs::recursive_directory_iterator(m_clone / ".kestrova-backup"))
        backed_up = backed_up || (e.is_regular_file() && read_all(e.path()) == changed);
    EXPECT_TRUE(backed_up);

}

TEST_F(Collaborators, a_guest_in_the_page_only_edits_the_room_writes_nothing_and_receives_saved_annotations) {
    const auto invite = start_room();
    ASSERT_FALSE(invite.empty());

    // The guest has a project of its own open, with the same file names as
    // the room's: a room joined in the page only must never write into it.
    const fs::path own = fs::canonical(m_guest_home.path()) / "own";
    for (const auto& e : fs::recursive_directory_iterator(m_project))
        if (e.is_regular_file()) {
            fs::create_directories(own / fs::relative(e.path(), m_project).parent_path());
            fs::copy_file(e.path(), own / fs::relative(e.path(), m_project));
        }
    test_support::write_file(own / "main.tex", read_all(m_project / "main.tex") + "% the guest's own copy\n");
    (void)guest("await wb.features.call('openPdfDocument', '" + (own / "main.pdf").string() + "', {preserveScroll: false});");
    ASSERT_TRUE(wait_in(*m_guest, "wb.state.editor.relPath === 'main.tex' && ed() && ed().getText().includes(\"guest's own copy\")", 60));
    const auto own_before = folder_bytes(own);

    EXPECT_EQ(guest("return saveSettings('" + m_server->url() + "', 'Guest Bob');"), true);
    const auto joined = guest(R"JS(
      $('collabTabJoin').click();
      $('collabJoinUrlInput').value = ')JS" + invite + R"JS(';
      $('btnJoinBrowserOnly').click();
      await until(() => C.room.connected && !$('collabModal').classList.contains('visible'));
      await until(() => ed().getText().includes('QuokkaTheoremOfSealedRooms') && !ed().getText().includes("own copy"));
      return {status: $('collabJoinStatus').textContent, files: wb.state.editor.files.map((f) => f.relPath + (f.isMain ? ' [main]' : '')),
              open: wb.state.editor.relPath, own: ed().getText().includes("own copy"), dirty: wb.state.editor.dirty,
              select: [...$('texFileSelect').options].map((o) => o.value), path: wb.state.path};
    )JS");
    EXPECT_EQ(joined, json({{"status", ""}, {"files", {"main.tex [main]", "chapter.tex"}}, {"open", "main.tex"}, {"own", false},
                            {"dirty", false}, {"select", {"main.tex", "chapter.tex"}}, {"path", (own / "main.pdf").string()}}))
        << joined.dump();
    shot(*m_guest, "guest-in-page");

    // Edits go both ways; the host's project takes the guest's words, the
    // guest's own project nothing of the host's.
    type_in_both_and_see_each_other();
    EXPECT_TRUE(window_test::eventually([&] { return read_all(m_project / "main.tex").find(kGuestEdit) != std::string::npos; }, 15));
    // Past the remote-edit write delay, several times over.
    (void)guest("await sleep(2500);");
    EXPECT_EQ(folder_bytes(own), own_before);
    EXPECT_FALSE(fs::exists(own / ".kestrova-backup"));
    shot(*m_guest, "guest-in-page-edits");

    // The host saves a comment and a highlight on page 1; both arrive in the
    // guest's room, which keeps them there: the guest's own PDF shows none.
    // With the mouse: the room dialog is closed, the text selected and the
    // pill's buttons clicked, as the host would.
    const auto click_host = [&](const std::string& id) {
        const auto at = host("const r = $(" + json(id).dump() + ").getBoundingClientRect(); return {x: r.left + r.width / 2, y: r.top + r.height / 2};");
        ASSERT_TRUE(at.is_object()) << at.dump();
        using namespace window_test::input;
        EXPECT_EQ(m_host->perform(json::array({mouse({move_to(at["x"], at["y"]), press(), release()})})), "");
    };
    // Drags across the words `from` .. `to` of the line of page 1 (a comment's
    // box covers its words, so the two marks take different words).
    const auto select_words = [&](const std::string& from, const std::string& to) {
        const auto at = host(R"JS(
          await until(() => document.querySelector('#pageBox1 .textLayer span.has-text') && !$('collabModal').classList.contains('visible'));
          const span = [...document.querySelectorAll('#pageBox1 .textLayer span.has-text')].find((s) => s.textContent.includes('chapter of the project'));
          const text = span.firstChild, from = )JS" + json(from).dump() + R"JS(, to = )JS" + json(to).dump() + R"JS(;
          const box = (at) => { const r = document.createRange(); r.setStart(text, at); r.setEnd(text, at + 1); return r.getBoundingClientRect(); };
          const first = box(text.data.indexOf(from)), last = box(text.data.indexOf(to) + to.length - 1);
          return {x0: first.left + 1, x1: last.right - 1, y: first.top + first.height / 2};
        )JS");
        ASSERT_TRUE(at.is_object()) << at.dump();
        using namespace window_test::input;
        EXPECT_EQ(m_host->perform(json::array({mouse(drag(at["x0"], at["y"], at["x1"], at["y"]))})), "");
        (void)host("await until(() => getComputedStyle($('selPill')).display !== 'none');");
    };
    click_host("btnCloseCollabModal");
    select_words("Quokka", "Rooms");
    click_host("btnSelComment");
    (void)host(R"JS(
      await until(() => $('composerCard').classList.contains('visible'));
      $('composerInput').value = ')JS" + std::string(kComment) + R"JS(';
      $('btnComposerSave').click();
      await until(() => pills().includes('Comment saved'));
      await frame();
    )JS");
    select_words("A chapter", "project");
    click_host("btnSelHighlight");
    const auto saved = host(R"JS(
      await until(() => pills().some((p) => p.startsWith('Highlighted')));
      return wb.state.annotations.map((a) => ({id: a.id, kind: a.kind, comment: a.comment, quote: a.quote, page: a.page}));
    )JS");
    ASSERT_EQ(saved.size(), 2u) << saved.dump();
    const auto arrived = guest(R"JS(
      const want = )JS" + saved.dump() + R"JS(;
      await until(() => want.every((a) => C.room.yanns.has(a.id)));
      await frame();
      return {inRoom: want.map((a) => { const r = C.room.yanns.get(a.id) || {}; return {id: r.id, kind: r.kind, comment: r.comment, quote: r.quote, page: r.page}; }),
              own: wb.state.annotations.length, drawn: document.querySelectorAll('.ann-box, .ann-highlight-seg').length};
    )JS");
    EXPECT_EQ(arrived.value("inRoom", json()), saved) << arrived.dump();
    EXPECT_EQ(saved[0].value("quote", ""), "QuokkaTheoremOfSealedRooms");
    EXPECT_EQ(saved[1].value("quote", ""), "A chapter of the project");
    EXPECT_EQ(arrived.value("own", -1), 0);
    EXPECT_EQ(arrived.value("drawn", -1), 0);
    shot(*m_host, "host-annotations");
    EXPECT_EQ(m_server->stored().find(kComment), std::string::npos);
    EXPECT_EQ(folder_bytes(own), own_before);
}

TEST_F(Collaborators, a_refused_upload_ends_the_start_with_its_message_and_the_room_stays_joined) {
    TempDir refusing_data;
    RoomServer refusing(refusing_data.path(), 0, {"--refuse-assets"});
    ASSERT_TRUE(refusing.ok()) << refusing.error();
    ASSERT_TRUE(wait_in(*m_host, "wb.state.pdfDoc && wb.state.editor.relPath && ed() && ed().getText().length > 0", 60));
    EXPECT_EQ(host("return saveSettings('" + refusing.url() + "', 'Host Ada');"), true);
    const auto started = host(R"JS(
      $('collabTabRoom').click();
      $('btnStartCollabRoom').click();
      await until(() => pills().includes('Failed to start Collab room'), 30000);
      await frame();
      return {hint: $('collabStartHint').textContent, connected: C.room.connected, files: [...C.room.yfiles.keys()].sort(),
              assets: C.room.yassets.size, enabled: !$('btnStartCollabRoom').disabled,
              active: getComputedStyle($('collabRoomActiveBox')).display !== 'none', invite: $('collabInviteInput').value.includes('#key=')};
    )JS");
    EXPECT_EQ(started, json({{"hint", "Error: storage_full"}, {"connected", true}, {"files", {"chapter.tex", "main.tex"}}, {"assets", 0},
                             {"enabled", true}, {"active", true}, {"invite", true}}))
        << started.dump();
    shot(*m_host, "host-upload-refused");

    // The texts are in the room all the same, and the host's editor is
    // bound to them: what it types is sent.
    const auto typed = host(std::string("typeAtEnd('") + kHostEdit + R"JS(\n');
      return until(() => C.room.yfiles.get('main.tex').toString().includes(')JS" + kHostEdit + R"JS(') && !C.client.hasPendingWrites());
    )JS");
    EXPECT_EQ(typed, true);
}

}  // namespace
