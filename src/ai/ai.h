#pragma once
// Public interface of the AI module: AI runs (settings, engines, jobs,
// prompts, edit blocks, the HTTP APIs, usage statistics) and AI chat (the
// per-project chat store, its threads and the chat tools).

#include "ai/chat.h"
#include "ai/chat_store.h"
#include "ai/config.h"
#include "ai/edit_blocks.h"
#include "ai/engine.h"
#include "ai/http_engines.h"
#include "ai/job.h"
#include "ai/prompt.h"
#include "ai/settings.h"
#include "ai/style_synthesis.h"
#include "ai/usage.h"
#include "ai/worker_thread.h"
#include "ai/workspace_snapshot.h"
