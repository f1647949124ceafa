#pragma once

namespace corvanes::actions {

// Registers every page-action handler of the client with set_action_handler_factory. Called
// once at start-up, on the main thread; calling it again installs the same handlers again.
void install_page_action_handlers();

}  // namespace corvanes::actions
