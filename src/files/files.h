#pragma once
// Public interface of the files module: PDF discovery and reading,
// workspace folders and the start payload, file and folder dialogs, and
// opening a PDF or LaTeX source.

#include "files/dialog_tools.h"
#include "files/open_tex.h"
#include "files/pdfs.h"
#include "files/projects.h"
#include "files/update_check.h"
#include "files/walk.h"
#include "files/workspace.h"
