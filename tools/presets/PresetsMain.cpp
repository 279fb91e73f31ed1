// reelmirage-presets: writes the factory presets bundle from the preset
// table (FactoryPresets.h), and lists the presets for the demo.
//
//   reelmirage-presets bundle DIR   write DIR/manifest.ttl and one DIR/<slug>.ttl per preset
//   reelmirage-presets list         one line per preset: "slug<TAB>label<TAB>comment<TAB>--set SYMBOL=VALUE
//   ..."
//
// The manifest names each preset, its plug-in and its file.  About the
// plug-in itself, whose description stays in its own bundle, it says one
// thing more: that it is a delay, the class hosts file it under (the
// plug-in's own description names only its project's class).
//
// Exit status: 0 done, 2 bad arguments or a file that cannot be written.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/presets/FactoryPresets.h"

namespace {

constexpr const char* kUsage = "usage: reelmirage-presets bundle DIR | list\n";

constexpr const char* kPrefixes = "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

int fail(const std::string& message)
{
    std::fprintf(stderr, "reelmirage-presets: error: %s\n", message.c_str());
    return 2;
}

// A Turtle string literal; the table's texts are plain, but a quote or a
// backslash must not end the literal.
std::string literal(const char* text)
{
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

// The shortest fixed-point decimal that reads back as the same float,
// always with a point, so that lilv reads it as a float (atom:Float) and not
// as an integer.
std::string decimal(float value)
{
    char text[64];
    for (int decimals = 1; decimals <= 9; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return text;
}

std::string presetUri(const FactoryPreset& preset)
{
    return std::string("<") + kPresetUriPrefix + preset.slug + ">";
}

std::string manifestText()
{
    std::string text = std::string(kPrefixes) + "\n<" + kPluginUri + ">\n    a lv2:DelayPlugin .\n";
    for (const FactoryPreset& preset : kFactoryPresets) {
        text += "\n" + presetUri(preset) + "\n    a pset:Preset ;\n    lv2:appliesTo <" + kPluginUri
            + "> ;\n    rdfs:seeAlso <" + preset.slug + ".ttl> .\n";
    }
    return text;
}

std::string presetText(const FactoryPreset& preset)
{
    std::string text = std::string(kPrefixes) + "\n" + presetUri(preset) + "\n    a pset:Preset ;\n"
        + "    lv2:appliesTo <" + kPluginUri + "> ;\n" + "    rdfs:label " + literal(preset.label) + " ;\n"
        + "    rdfs:comment " + literal(preset.comment) + " ;\n    lv2:port";
    for (int i = 0; i < kParameterCount; ++i) {
        text += std::string(i == 0 ? " [\n" : " , [\n") + "        lv2:symbol "
            + literal(kPatchParameters[i].symbol) + " ;\n        pset:value " + decimal(preset.values[i])
            + "\n    ]";
    }
    return text + " .\n";
}

bool writeFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        fail("cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        fail("writing " + path + " failed");
        return false;
    }
    return true;
}

int writeBundle(const std::string& dir)
{
    if (!writeFile(dir + "/manifest.ttl", manifestText()))
        return 2;
    for (const FactoryPreset& preset : kFactoryPresets) {
        if (!writeFile(dir + "/" + preset.slug + ".ttl", presetText(preset)))
            return 2;
    }
    return 0;
}

int list()
{
    for (const FactoryPreset& preset : kFactoryPresets) {
        std::printf("%s\t%s\t%s\t", preset.slug, preset.label, preset.comment);
        for (int i = 0; i < kParameterCount; ++i)
            std::printf("%s--set %s=%g", i == 0 ? "" : " ", kPatchParameters[i].symbol, preset.values[i]);
        std::printf("\n");
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && command == "--version") {
        std::puts("reelmirage-presets " REELMIRAGE_VERSION);
        return 0;
    }
    if (argc == 3 && command == "bundle")
        return writeBundle(argv[2]);
    if (argc == 2 && command == "list")
        return list();
    return fail(std::string("wrong arguments\n") + kUsage);
}
