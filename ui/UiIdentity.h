// Who the plug-in window is: its URI, the plug-in it belongs to, its
// module's file name.  The module and the tool that writes the UI bundle's
// manifest read the same names.
#pragma once

namespace ui {

constexpr const char* kPluginUri = "urn:wirekiln:Reelmirage";
constexpr const char* kUiUri = "urn:wirekiln:Reelmirage:ui";
constexpr const char* kUiBinary = "ReelmirageUI.so";

} // namespace ui
