#pragma once

// Page-action dispatch: the handler interface and the lookup by action name.
//
// The page posts one RTCChannelMessage per request; the window asks find_action_handler for the
// handler of its "Action" and calls handle() with the message and its PageWindow adapter. A
// handler is a small stateless object made per lookup and released after the call; it reports
// every outcome itself (a reply through the window's send_to_web_page, a log line, or both).

#include <functional>
#include <memory>
#include <string_view>

#include "client/src/actions/page_window.hpp"
#include "protocol/rtc_channel_message.hpp"

namespace corvanes::actions {

class ActionHandler {
 public:
  virtual ~ActionHandler() = default;
  // Performs one page action on the GTK main thread; may reply at once, later or never.
  virtual void handle(const protocol::RTCChannelMessage& message, PageWindow& window) = 0;
};

// Whether `action` is one of the fifteen names of kPageActions (exact, case-sensitive, whole
// text).
bool is_action_name(std::string_view action);

// The handler for `action`, or none. A name outside the fifteen logs the warning "Unknown
// action type." and gives none; one of the fifteen whose handler is not installed gives none
// without a message (the caller reports it).
std::unique_ptr<ActionHandler> find_action_handler(std::string_view action);

// Makes one handler object per lookup.
using HandlerFactory = std::function<std::unique_ptr<ActionHandler>()>;

// Installs the factory for one of the fifteen action names (an empty factory removes it) and
// returns the one it replaces. The handlers install themselves through this; tests install
// their own. Main thread only. A name outside the fifteen is a programming error (fatal).
HandlerFactory set_action_handler_factory(std::string_view action, HandlerFactory factory);

}  // namespace corvanes::actions
