#pragma once
// What an AI job's changes become in the project: written with a snapshot
// first, or held as edit proposals, or (when neither can be done) kept in
// a folder of the AI work folder, and never at the cost of a text the user
// saved while the job ran.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/jobs/edit_blocks.h"
#include "ai/jobs/job.h"

namespace ai {

struct SettledEdits {
    std::vector<std::string> written;   // relPaths now holding the AI's text
    std::vector<std::string> proposed;  // relPaths with a pending proposal of it
    /// One text per change that was neither written nor proposed, saying why
    /// and where its text is: the job then ends as failed.
    std::vector<std::string> failures;
};

/// A command-line tool's in-place edits (the outcome's pre-run texts and
/// created files): in propose mode proposed and undone, else snapshotted.
/// A file the user saved while the tool ran keeps what the user saved.
SettledEdits settle_engine_edits(const JobRun& run, const EngineOutcome& outcome, std::string_view note);

/// A reply's edit blocks applied in memory: in propose mode proposed, else
/// written once every file can be written and has its snapshot.
SettledEdits settle_reply_edits(const JobRun& run, const std::map<std::string, FileEdit>& edits, std::string_view note);

}  // namespace ai
