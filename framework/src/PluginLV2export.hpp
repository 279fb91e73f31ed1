// The LV2 description writer: "manifest.ttl" and the plug-in's own Turtle file.
//
// The exported entry point is lv2_generate_ttl (C linkage).  The pieces below
// are the writer's own steps, kept visible inside the framework so that each
// part of the text can be checked against a plug-in's declarations.  None of
// them is exported from a module.
#pragma once

#include "framework/extra/String.hpp"

extern "C" {
// Writes "manifest.ttl" and baseName + ".ttl" into the current directory and
// reports progress on standard output.  baseName is the module's file name
// without directory and ".so"; null counts as "".  Build-time only: it sets
// the process-wide next-instance settings, so no host may be instantiating
// the plug-in in this process at the same time.
__attribute__((visibility("default"))) void lv2_generate_ttl(const char* baseName);
}

namespace WPK {

class PluginWrapper;

// Absolute path of the file holding this code, or "" when it cannot be found.
// Cached for the life of the process once found.
const char* sharedLibraryPath(); // [main-thread]

// The whole text of "manifest.ttl" for a module base name (null counts as "").
String lv2ManifestText(const char* baseName); // [main-thread]

// The four parts of the plug-in file, appended to text in this order:
// the head (prefixes, subject, extension data, features and options), the
// port statements, the metadata that ends the plug-in subject, and one
// subject per port group.
void lv2AppendPluginHead(String& text); // [main-thread]
void lv2AppendPortStatements(String& text, const PluginWrapper& wrapper); // [main-thread]
void lv2AppendMetadata(String& text, const PluginWrapper& wrapper); // [main-thread]
void lv2AppendPortGroups(String& text, const PluginWrapper& wrapper); // [main-thread]

} // namespace WPK
