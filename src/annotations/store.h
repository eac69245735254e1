#pragma once
// The store's file and its parsed form as the module's tools share them.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "state/app_state.h"

namespace annotations {

/// "annotations.json" of the data folder.
std::filesystem::path store_file(const std::filesystem::path& data_dir);

/// The store as it is on disk now, parsed again only when the file changed
/// (`AppState::documents`); null when missing or broken. Takes `files_lock`
/// for the read.
std::shared_ptr<const nlohmann::json> read_store_shared(state::AppState& app);

/// The records stored under the PDF's key, or none when that is not an array
/// (or there is no store). They live as long as the store they are in.
const nlohmann::json* records_under(const nlohmann::json* store, const std::string& key);

}  // namespace annotations
