#pragma once
// Public interface of the AI module: AI runs (settings, engines, jobs,
// prompts, edit blocks, the HTTP APIs, usage statistics) and AI chat (the
// per-project chat store, its threads and the chat tools).

#include "ai/chat/chat.h"
#include "ai/chat/store.h"
#include "ai/engines/cli/cli_engines.h"
#include "ai/settings/config.h"
#include "ai/jobs/edit_blocks.h"
#include "ai/engines/engine.h"
#include "ai/engines/http/http_engines.h"
#include "ai/jobs/job.h"
#include "ai/jobs/prompt.h"
#include "ai/settings/settings.h"
#include "ai/engines/style_synthesis.h"
#include "ai/settings/usage.h"
#include "ai/jobs/worker_thread.h"
#include "ai/jobs/workspace_snapshot.h"
