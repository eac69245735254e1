// The one-time import of the chats that older versions kept in the data
// folder ("ai_chats"): threads of the global store whose PDF lies in the
// project, and the per-PDF chat of the target. The older files are only read.

#include <set>

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/jobs/job.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/text.h"

namespace ai {

using json = nlohmann::json;

namespace {

// A value that is not an array counts as an empty list, and entries that are not strings are
// skipped, so a damaged index cannot make the lookup throw.
bool holds_text(const json& list, std::string_view text) {
    if (!list.is_array()) return false;
    for (const auto& e : list)
        if (e.is_string() && e.get<std::string>() == text) return true;
    return false;
}

bool has_active_thread(const json& index) {
    const auto it = index.find("activeThreadId");
    return it != index.end() && it->is_string() && !it->get<std::string>().empty();
}

// Replaces a missing or malformed list with an empty one before use, and adds a key at most once,
// so repeated imports do not make the list grow.
void append_legacy_key(json& index, const std::string& key) {
    if (!index["migratedLegacyKeys"].is_array()) index["migratedLegacyKeys"] = json::array();
    if (!holds_text(index["migratedLegacyKeys"], key)) index["migratedLegacyKeys"].push_back(key);
}

// Walks the older global index and copies each thread whose PDF lies below `root`. The ids handled
// so far are kept in the project's own index under "migratedGlobalIds", which is what makes a
// later run skip them, even if the user has deleted the copied thread since.
void import_global_threads(const fs::path& global, const fs::path& root, const fs::path& store) {
    auto index = load_chat_index(store);
    std::set<std::string> done;
    if (index["migratedGlobalIds"].is_array())
        for (const auto& e : index["migratedGlobalIds"])
            if (e.is_string()) done.insert(e.get<std::string>());

    const auto global_index = state::read_json_file(global / "index.json");
    if (!global_index || !global_index->is_object()) return;
    const auto threads = global_index->value("threads", json());
    if (!threads.is_array() || threads.empty()) return;

    bool changed = false;
    for (const auto& entry : threads) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
        // The sanitized id is the one compared, used as the file name and recorded, so all three
        // agree. An id with nothing left after sanitizing is skipped.
        const auto id = sanitize_id(entry["id"].get<std::string>());
        if (id.empty() || done.count(id)) continue;
        const auto pdf = entry.contains("pdfPath") && entry["pdfPath"].is_string() ? entry["pdfPath"].get<std::string>() : "";
        // Threads of other projects are not recorded: another project may take them.
        if (state::is_blank(pdf) || !path_within(fs::path(pdf), root)) continue;
        // A thread file already in the project store is never overwritten by the older copy,
        // because it may hold newer messages. Its id is still recorded below.
        if (!thread_file_exists(store, id)) {
            if (auto thread = load_legacy_thread(global, id)) {
                save_thread(store, *thread);
                // The index travels through this call and comes back with the thread's summary in
                // it, so the loop must go on with the returned value and not with an earlier copy.
                index = upsert_thread_summary(store, std::move(index), *thread);
                if (!has_active_thread(index)) index["activeThreadId"] = id;
            }
        }
        done.insert(id);
        changed = true;
    }
    // Without a newly handled id the index is left unwritten. This import runs on each opening of
    // a thread, so the usual case costs reads only.
    if (!changed) return;
    index["migratedGlobalIds"] = json(std::vector<std::string>(done.begin(), done.end()));
    save_chat_index(store, index);
}

void import_legacy_chat(const fs::path& global, const fs::path& store, const fs::path& target) {
    // Without the key there is nothing to import, and nothing is recorded.
    auto keyed = legacy_chat_key(target);
    if (!keyed.ok()) return;
    const auto key = keyed.release_value();
    auto index = load_chat_index(store);
    // A recorded key ends the import before the older file is even looked for, so a legacy chat
    // deleted from the project does not come back.
    if (holds_text(index["migratedLegacyKeys"], key)) return;

    const auto file = global / (key + ".json");
    // A file that is not there yet may still come: nothing is recorded.
    if (!state::is_file(file)) return;
    const auto doc = state::read_json_file(file);
    if (!doc || !doc->is_object()) return;
    const auto messages = doc->value("messages", json());
    const auto notes = doc->value("replyNotes", json());
    const auto conversation = doc->contains("agyConversationId") && (*doc)["agyConversationId"].is_string()
                                  ? std::optional<std::string>((*doc)["agyConversationId"].get<std::string>())
                                  : std::nullopt;
    const bool has_messages = messages.is_array() && !messages.empty();
    const bool has_notes = notes.is_array() && !notes.empty();
    // A file with no messages, no notes and no conversation id gives no thread, but its key is
    // recorded so that it is not read again. One of the three is enough to go on.
    if (!has_messages && !has_notes && (!conversation || conversation->empty())) {
        append_legacy_key(index, key);
        save_chat_index(store, index);
        return;
    }

    std::string title_text;
    if (messages.is_array()) {
        for (const auto& m : messages) {
            // The title comes from the first user message that has text after trimming. Messages
            // of other roles and malformed entries are passed over; if none fits, the title falls
            // back to the file name.
            if (!m.is_object() || !m.contains("role") || m["role"] != "user") continue;
            if (!m.contains("text") || !m["text"].is_string()) continue;
            auto text = state::trim(m["text"].get<std::string>());
            if (text.empty()) continue;
            title_text = std::move(text);
            break;
        }
    }

    // The id is derived from the key and not from the time, so a repeated import of the same PDF
    // finds the same thread file instead of making a second one.
    const auto id = "thr_legacy_" + key;
    json thread;
    if (auto existing = load_thread(store, id)) {
        thread = std::move(*existing);  // imported before; its key record was lost
    } else {
        const auto canonical = state::canonical_or_absolute(target);
        auto name = plain_file_name(canonical);
        if (name.empty()) name = "Imported Chat";
        const double now = chat_now();
        thread = json{
            {"id", id},
            {"title", derive_thread_title(title_text, name)},
            {"pdfPath", state::path_to_string(canonical)},
            {"pdfName", name},
            {"agyConversationId", conversation.value_or("")},
            {"messages", keep_last(messages, kMaxThreadMessages)},
            {"replyNotes", keep_last(notes, kMaxReplyNotes)},
            {"createdAt", now},
            {"updatedAt", now},
        };
        // The thread is written before its key is recorded. If the run stops between the two, the
        // next one finds the thread by its fixed id and only has to complete the index.
        save_thread(store, thread);
    }
    append_legacy_key(index, key);
    if (!has_active_thread(index)) index["activeThreadId"] = id;
    // The returned index is dropped here, so the key and the active id set just above are stored
    // through this call alone.
    upsert_thread_summary(store, std::move(index), thread);
}

}  // namespace

common::Result<std::string> legacy_chat_key(const fs::path& target) {
    // The formula of the stored files: lower-casing belongs to it.
    return state::sha256_hex(state::ascii_lower(state::path_to_string(target)));
}

void migrate_chats_into_project(const fs::path& data_dir, const fs::path& root, const fs::path& store,
                                const std::optional<fs::path>& target) {
    const auto global = data_dir / "ai_chats";
    // The order matters: the second import loads the index again and so builds on what the first
    // one saved. An active thread chosen by the first import is also kept by the second.
    import_global_threads(global, root, store);
    if (target) import_legacy_chat(global, store, *target);
}

}  // namespace ai
