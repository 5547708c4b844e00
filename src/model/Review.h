#pragma once

// The rules by which a user reviews an analysis before a synchronisation:
// the overwrite mark, choosing a copy as its item's newest, and the
// handling flags of copies. The windows ask the questions and call these.

#include <cstdint>
#include <functional>

class StructLink;
class Structure;
enum class ChooseNewest : bool;

// Whether a copy not yet marked may be marked to be overwritten: present,
// not the newest, in step with the newest and writable.
bool MayBeOverwritten(const StructLink& link);

// Marks or unmarks the copy to be overwritten; false, changing nothing, for
// a copy not marked that may not be (a marked copy may always be unmarked).
bool MarkOverwrite(StructLink& link, bool mark);

// Whether a copy may be chosen as its item's newest: present and readable.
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

// Chooses the present, readable copy as its item's newest. Unless answer is
// No, the copies still in step are then marked to be overwritten, the
// question asked once per item while answer is Ask. Returns the answer
// given (answer itself when nothing was asked or the copy was refused).
OverwriteAnswer ChooseAsNewest(StructLink& link, OverwriteAnswer answer, const OverwriteQuestion& ask);

// The handling flags and how a choice of them combines with a copy's own.
namespace HandlingFlags {
constexpr uint8_t Create = 1u << 0;
constexpr uint8_t Read = 1u << 1;
constexpr uint8_t Write = 1u << 2;
} // namespace HandlingFlags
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

// The counter protocol around a change of the item's statuses: its copies
// are taken out of their sources' counters, their statuses computed again,
// and put back.
void RecountStatuses(Structure& item);
