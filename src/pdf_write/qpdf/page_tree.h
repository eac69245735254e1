#pragma once
// The page tree read without qpdf's getAllPages, so that its pages can be
// read in parts, each part in a document of its own. Only a tree that
// getAllPages takes as it stands, without a warning or a repair, is read
// here; for any other the caller asks getAllPages.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <optional>
#include <vector>

namespace pdf_write {

/// A node of the tree where a part of the pages starts.
struct TreeStart {
    QPDFObjGen id;
    /// Whether a node above it has a media box, which its pages inherit.
    bool box_above = false;
};

/// The tree cut into at least `wanted` starts where it has that many,
/// read from `doc`, with the numbers of the nodes read to find them; nothing
/// where the tree is not plain.
struct TreeCut {
    std::vector<TreeStart> starts;
    std::vector<QPDFObjGen> nodes;
};
std::optional<TreeCut> cut_page_tree(QPDF& doc, std::size_t wanted);

/// The pages under one start, in order, and the numbers of every node met.
struct TreePart {
    std::vector<QPDFObjectHandle> pages;
    std::vector<QPDFObjGen> nodes;
};
/// False where the tree under `start` is not plain.
bool read_tree_part(QPDF& doc, const TreeStart& start, TreePart& part);

/// Whether no node was met twice across all the parts: a tree that loops,
/// or names a page twice, is one getAllPages repairs or refuses.
bool nodes_unique(std::vector<QPDFObjGen> nodes);

}  // namespace pdf_write
