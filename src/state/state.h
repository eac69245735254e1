#pragma once
// Public interface of the state module: the shared AppState, tool answers,
// path and JSON-document functions, ids and text helpers.

#include "common/result.h"
#include "state/ai_job.h"
#include "state/app_state.h"
#include "state/args.h"
#include "state/beneath.h"
#include "state/ids.h"
#include "state/json_io.h"
#include "state/paths.h"
#include "state/persisted.h"
#include "state/text.h"
#include "state/tool_result.h"
