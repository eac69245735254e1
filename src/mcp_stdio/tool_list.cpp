/*
 * Builds the tool descriptions an MCP client receives for "tools/list". Two small helpers shape
 * the JSON, and tool_list fills them with text and argument schemas. The schemas only inform the
 * client: reply_to_message passes a call's arguments on without comparing them with this list, so
 * a changed schema does not change what a handler accepts.
 */
#include "mcp_stdio/mcp_stdio.h"

namespace mcp_stdio {

using json = nlohmann::json;

namespace {

// Covers properties with just a type and a description. Others are written out in place, such as
// "ids", which also needs "items", and "startLine", which has no description.
json prop(const char* type, const char* description) { return {{"type", type}, {"description", description}}; }

// The braces at the call sites decide the JSON type: a list made up of pairs that start with a
// string becomes an object, as for properties, while {"path", "relPath"} holds plain strings and
// becomes an array, as for required.
json tool(const char* name, const char* description, json properties, json required = nullptr) {
    json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Without required arguments the key is left out, since JSON Schema wants an array there and
    // not null: "list_pdfs" gets only "type" and "properties".
    if (!required.is_null()) schema["required"] = std::move(required);
    return {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

// Built anew on each call, so the caller may move or change the result. A name here is what the
// client sends back in "tools/call", so it must match the dispatcher's spelling.
json tool_list() {
    // Shared by the three tools that read, write and compile LaTeX, so their wording stays the
    // same.
    const char* project_path = "Path to the PDF or project folder.";
    return json::array({
        tool("list_pdfs", "List PDF files in a directory or recently opened PDFs in Kestrova.",
             {{"directory", prop("string", "Optional directory path to scan.")}}),
        tool("open_pdf", "Open a PDF file in Kestrova and return its metadata and annotation summary.",
             {{"path", prop("string", "Absolute path to the PDF file.")},
              {"page", prop("integer", "Optional 1-based page number.")}},
             {"path"}),
        tool("stat_pdf", "Get page count and file metadata for a PDF.",
             {{"path", prop("string", "Absolute path to the PDF file.")}}, {"path"}),
        tool("list_annotations",
             "List PDF box/text annotations created by the user in Kestrova (including sourceRef links to .tex lines).",
             {{"path", prop("string", "Absolute path to the PDF file (defaults to last opened).")},
              {"includeSent", prop("boolean", "Include annotations already marked as sent.")}}),
        tool("mark_annotations_sent", "Mark one or more PDF annotations as sent/handled after revising the LaTeX source.",
             {{"path", prop("string", "Absolute path to the PDF file.")},
              {"ids", {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Annotation IDs to mark."}}}},
             {"ids"}),
        tool("list_project_files", "List LaTeX and asset files in the same project folder as a PDF or .tex file.",
             {{"path", prop("string", "Path to the PDF or project folder.")}}, {"path"}),
        tool("read_tex_file", "Read a .tex file (or line range) in the Kestrova project.",
             {{"path", prop("string", project_path)},
              {"relPath", prop("string", "Relative path to the .tex file (e.g. main.tex).")},
              {"startLine", {{"type", "integer"}}},
              {"endLine", {{"type", "integer"}}}},
             {"path", "relPath"}),
        tool("write_tex_file",
             "Write updated content to a .tex file in the Kestrova project (automatically creates a snapshot).",
             {{"path", prop("string", project_path)},
              {"relPath", prop("string", "Relative path to the .tex file.")},
              {"content", prop("string", "Full updated LaTeX content.")}},
             {"path", "relPath", "content"}),
        tool("compile_latex",
             "Compile the LaTeX project locally using pdflatex/xelatex/lualatex/latexmk and return diagnostics.",
             {{"path", prop("string", project_path)},
              {"engine", prop("string", "Optional engine: auto, pdflatex, xelatex, lualatex, latexmk.")}},
             {"path"}),
    });
}

}  // namespace mcp_stdio
