#pragma once

// What the results window shows without acting on it: the file list of an
// item's copies and a source's statistics.

class QTreeWidget;
class Source;
class StructLink;
class Structure;
class TTreeListViewTree;

// Fills the list with a row per copy of the copy's item, the copy's row
// current, and sizes its columns to what they show.
void FillCopyRows(TTreeListViewTree& list, StructLink* link);
// Shows each row's status and handling flags; a row whose copy is gone
// forgets it.
void ShowCopyImages(TTreeListViewTree& list, Structure* item);
// The copy when it is still one of the item's.
StructLink* CopyOfItem(Structure* item, const void* p);

// The statistics rows: each counter's share of the source's total, and the
// differences a synchronisation removes.
void ShowSourceCounters(QTreeWidget& stats, const Source& source);
