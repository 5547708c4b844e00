#pragma once

// The rules by which a user reviews an analysis before a synchronisation:
// the overwrite mark, choosing a copy as its item's newest, the handling
// flags and the version information of copies, and which of these commands
// copies allow. The windows ask the questions and call these.

#include "model/Sources.h"

#include <cstdint>
#include <functional>

class StructLink;
class Structure;
enum class ChooseNewest : bool;

// Whether a copy not yet marked may be marked to be overwritten: present,
// not the newest, in step with the newest, writable, and no case twins hold
// its item.
bool MayBeOverwritten(const StructLink& link);

// Marks or unmarks the copy to be overwritten; false, changing nothing, for
// a copy not marked that may not be (a marked copy may always be unmarked).
bool MarkOverwrite(StructLink& link, bool mark);

// Whether a copy may be chosen as its item's newest: present, readable, and
// no case twins hold its item.
bool MayBeNewest(const StructLink& link);

// What to do with the item's other copies that are already in step once an
// older copy is chosen as the newest.
enum class OverwriteAnswer : int32_t {
    Ask = -1,    // ask for each item
    No = 0,      // keep them, this item
    Yes = 1,     // overwrite them, this item
    NoToAll = 2, // keep them, every item
    YesToAll = 3 // overwrite them, every item
};
using OverwriteQuestion = std::function<OverwriteAnswer(const Structure& item)>;

// The answer that holds for the next item: one given for every item, else
// the question is asked again.
OverwriteAnswer NextItemsAnswer(OverwriteAnswer given);

// A file's item chooses its newest copy again (a user's choice undone), with
// statuses and counters.
void RestoreNewest(Structure& item);

// Chooses the present, readable copy as its item's newest. Unless answer is
// No, the copies still in step are then marked to be overwritten, the
// question asked once per item while answer is Ask. Returns the answer
// given (answer itself when nothing was asked or the copy was refused).
OverwriteAnswer ChooseAsNewest(StructLink& link, OverwriteAnswer answer, const OverwriteQuestion& ask);

// The handling flags the copy holds.
uint8_t HandlingOf(const StructLink& link);

// How a choice of handling flags combines with a copy's own.
enum class FlagOperation : int32_t { Set, And, Or, Xor };

struct FlagChoice {
    FlagOperation operation = FlagOperation::Set;
    uint8_t flags = 0; // HandlingFlags
};

// Applies the choice to the copy and to its source's copies of every item
// below it; each item then chooses its newest copy again and its statuses
// follow the flags. images: the view's nodes show the new permissions (and
// choose the newest again as they do).
void ApplyFlags(StructLink& link, const FlagChoice& choice, ChooseNewest images);

// Reads the copy's version information, not read yet, under its source's
// account; the item then chooses its newest again, as versions decide it.
// False, changing nothing, when nothing was read.
bool ReadVersions(StructLink& link);
// The same for every copy of the item, choosing the newest once, when any
// copy's was read.
bool ReadVersions(Structure& item);

// The review commands allowed on copies, and which way the toggles go. None
// that changes what a run does is allowed on a case twin, nor on a folder
// holding one (Structure::HoldsCaseTwins).
struct AllowedCommands {
    bool markDeletion = false;
    bool deletionMarked = false; // the item is marked: the command unmarks
    bool overwrite = false;
    bool overwriteMarked = false; // the copy is marked: the command unmarks
    bool chooseNewest = false;
    bool restoreNewest = false;
    bool setFlags = false;
    bool readVersions = false;
    bool explore = false; // the copy is there: its folder can be shown
    bool open = false;    // a file that is there: opened or handed to a tool

    bool operator==(const AllowedCommands&) const = default;
};
// On one copy (null: none); the list of an item's copies offers these.
AllowedCommands CommandsOnCopy(const StructLink* link);
// On the selected copies of one source, judged by the first (null: none):
// what the source allows decides for all of them.
AllowedCommands CommandsOnSelection(const StructLink* first);

// The counter protocol around a change of the item's statuses: its copies
// are taken out of their sources' counters, their statuses computed again,
// and put back.
void RecountStatuses(Structure& item);
// The same where restatus computes the statuses that changed (a view that
// shows a copy computes its status as it places its node).
void RecountStatuses(Structure& item, const std::function<void()>& restatus);
