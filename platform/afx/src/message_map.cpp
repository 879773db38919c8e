// Message map lookup along the chain of base classes.
#include "afx/afx.h"

namespace afx::detail {

// Finds the handler for a message by walking from the given map towards its bases, so a derived
// class's entry hides a base entry for the same message. CCmdTarget ends the chain with an empty
// map, and its OnCmdMsg runs commands through the same search.
const MessageMapEntry* find_entry(const MessageMap* map, UINT message, UINT code, UINT id)
{
    for (; map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry && entry->message != 0; ++entry) {
            if (entry->message != message)
                continue;
            // Code and id count only for WM_COMMAND; other messages match on their number alone.
            if (message != WM_COMMAND || (entry->code == code && entry->id == id))
                return entry;
        }
    }
    return nullptr;
}

}  // namespace afx::detail

const afx::MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const afx::MessageMapEntry entries[] = {{0, 0, 0, nullptr}};
    static const afx::MessageMap map{nullptr, entries};
    return &map;
}

const afx::MessageMap* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code)
{
    const afx::MessageMapEntry* entry =
        afx::detail::find_entry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(code), id);
    if (!entry)
        return FALSE;
    entry->invoke(*this, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)), 0);
    return TRUE;
}
