// Message maps: a static table per class, chained to the base class's table.
//
//     class CMyDlg : public CDialog { ... DECLARE_MESSAGE_MAP() };
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_PAINT()
//         ON_WM_QUERYDRAGICON()
//         ON_BN_CLICKED(IDC_START, OnStart)
//         ON_MESSAGE(WM_MY_MESSAGE, OnMyMessage)
//     END_MESSAGE_MAP()
//
// Each entry holds a small thunk generated for the exact handler, so a handler of the wrong
// form does not compile and no member pointer is ever cast to an unrelated type.
#pragma once

#include <type_traits>

#include "afx/constants.h"
#include "afx/types.h"

class CCmdTarget;

namespace afx {

// How an entry is matched: by message alone, or (WM_COMMAND) by notification code and id.
struct MessageMapEntry {
    UINT message;  // 0 ends the table
    UINT code;     // WM_COMMAND: notification code; otherwise unused
    UINT id;       // WM_COMMAND: control or command id; otherwise unused
    LRESULT (*invoke)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);
};

struct MessageMap {
    const MessageMap* (*base)();  // nullptr at the root
    const MessageMapEntry* entries;
};

namespace detail {

template <typename MemberPointer>
struct MemberClass;
template <typename Class, typename Result, typename... Args>
struct MemberClass<Result (Class::*)(Args...)> {
    using type = Class;
};

template <auto Handler>
using HandlerClass = typename MemberClass<decltype(Handler)>::type;

template <auto Handler>
HandlerClass<Handler>& target_as(CCmdTarget& target)
{
    // The map of class C is only consulted for objects whose dynamic type is C or derived
    // from it, and C derives from the handler's class (checked at the entry).
    return static_cast<HandlerClass<Handler>&>(target);
}

template <typename ThisClass, auto Handler>
constexpr void check_handler_class()
{
    static_assert(std::is_base_of_v<HandlerClass<Handler>, ThisClass>,
                  "a message map handler must be a member of the class or of one of its bases");
}

template <typename ThisClass, auto Handler>
LRESULT invoke_void(CCmdTarget& target, WPARAM, LPARAM)
{
    static_assert(std::is_same_v<decltype(Handler), void (HandlerClass<Handler>::*)()>,
                  "this entry needs a handler of the form void Handler()");
    (target_as<Handler>(target).*Handler)();
    return 0;
}

template <typename ThisClass, auto Handler>
LRESULT invoke_query_drag_icon(CCmdTarget& target, WPARAM, LPARAM)
{
    static_assert(std::is_same_v<decltype(Handler), HCURSOR (HandlerClass<Handler>::*)()>,
                  "ON_WM_QUERYDRAGICON needs a handler of the form HCURSOR OnQueryDragIcon()");
    return reinterpret_cast<LRESULT>((target_as<Handler>(target).*Handler)());
}

template <typename ThisClass, auto Handler>
LRESULT invoke_message(CCmdTarget& target, WPARAM wparam, LPARAM lparam)
{
    static_assert(std::is_same_v<decltype(Handler), LRESULT (HandlerClass<Handler>::*)(WPARAM, LPARAM)>,
                  "ON_MESSAGE needs a handler of the form LRESULT Handler(WPARAM, LPARAM)");
    return (target_as<Handler>(target).*Handler)(wparam, lparam);
}

template <typename ThisClass, auto Handler>
constexpr MessageMapEntry message_entry(UINT message)
{
    check_handler_class<ThisClass, Handler>();
    return {message, 0, 0, &invoke_message<ThisClass, Handler>};
}

template <typename ThisClass, auto Handler>
constexpr MessageMapEntry command_entry(UINT code, UINT id)
{
    check_handler_class<ThisClass, Handler>();
    return {WM_COMMAND, code, id, &invoke_void<ThisClass, Handler>};
}

template <typename ThisClass, auto Handler>
constexpr MessageMapEntry paint_entry()
{
    check_handler_class<ThisClass, Handler>();
    return {WM_PAINT, 0, 0, &invoke_void<ThisClass, Handler>};
}

template <typename ThisClass, auto Handler>
constexpr MessageMapEntry query_drag_icon_entry()
{
    check_handler_class<ThisClass, Handler>();
    return {WM_QUERYDRAGICON, 0, 0, &invoke_query_drag_icon<ThisClass, Handler>};
}

// Searches the chain from `map` up to the root; nullptr when no entry matches.
const MessageMapEntry* find_entry(const MessageMap* map, UINT message, UINT code, UINT id);

}  // namespace detail
}  // namespace afx

// Every class with a message map derives from this one. Its own map is empty.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    // Runs the handler of command `id` with notification `code` from this object's map chain;
    // FALSE when the chain has none.
    virtual BOOL OnCmdMsg(UINT id, int code);

    virtual const afx::MessageMap* GetMessageMap() const;

protected:
    static const afx::MessageMap* GetThisMessageMap();
};

// Leaves the class body in the protected section, like the rest of the framework's macros.
// clang-format off
#define DECLARE_MESSAGE_MAP()                                 \
protected:                                                    \
    static const ::afx::MessageMap* GetThisMessageMap();      \
                                                              \
public:                                                       \
    const ::afx::MessageMap* GetMessageMap() const override;  \
                                                              \
protected:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                  \
    const ::afx::MessageMap* theClass::GetMessageMap() const {                  \
        return GetThisMessageMap();                                             \
    }                                                                           \
    const ::afx::MessageMap* theClass::GetThisMessageMap() {                    \
        using ThisClass [[maybe_unused]] = theClass;                            \
        using TheBaseClass = baseClass;                                         \
        static const ::afx::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                       \
    ::afx::MessageMapEntry{0, 0, 0, nullptr}                                    \
    }                                                                           \
    ;                                                                           \
    static const ::afx::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                \
    }

#define ON_WM_PAINT() ::afx::detail::paint_entry<ThisClass, &ThisClass::OnPaint>(),
#define ON_WM_QUERYDRAGICON() ::afx::detail::query_drag_icon_entry<ThisClass, &ThisClass::OnQueryDragIcon>(),
// `memberFxn` may be plain (OnOK) or qualified by a base (CWinApp::OnHelp): the base's name is
// found as a member of ThisClass, so both forms name the same function.
#define ON_COMMAND(id, memberFxn) ::afx::detail::command_entry<ThisClass, &ThisClass::memberFxn>(0, (id)),
#define ON_BN_CLICKED(id, memberFxn) ::afx::detail::command_entry<ThisClass, &ThisClass::memberFxn>(BN_CLICKED, (id)),
#define ON_CBN_DROPDOWN(id, memberFxn) \
    ::afx::detail::command_entry<ThisClass, &ThisClass::memberFxn>(CBN_DROPDOWN, (id)),
#define ON_MESSAGE(message, memberFxn) ::afx::detail::message_entry<ThisClass, &ThisClass::memberFxn>((message)),
// clang-format on
