/*
 * A small LV2 host built on lilv: it finds plug-ins, describes their ports and runs them on
 * buffers it owns. A World loads bundles while it is constructed and hands out plug-in pointers
 * through findPlugin. describePorts turns such a pointer into PortInfo records, from which the
 * PluginInstance constructor chooses a buffer for each port. From then on queueTransportPosition
 * appends events to the atom inputs, and run processes one block and empties those inputs again,
 * so events must be queued before the block they belong to. A failed construction leaves the
 * instance null and the reason in errorText.
 */
#include "hostkit/LilvHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/time/time.h>

#ifndef REELMIRAGE_BUILD_DIR
// The default is relative, so access and realpath resolve it against the folder the program was
// started in.
#define REELMIRAGE_BUILD_DIR "build"
#endif

namespace lilvhost {

// ------------------------------------------------------------------- world

std::string buildTreeBundle()
{
    // The trailing slash matters: lilv expects a bundle URI to name a folder that way, and the
    // caller appends "manifest.ttl" directly.
    return std::string(REELMIRAGE_BUILD_DIR) + "/Reelmirage.lv2/";
}

// Colon-separated, the user's own folder first. HOME=/home/me gives
// "/home/me/.lv2:/usr/local/lib/lv2:/usr/lib/lv2"; an unset or empty HOME drops the first entry,
// which would otherwise become "/.lv2" at the root.
std::string defaultLv2Path()
{
    std::string path;
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        path += home;
        path += "/.lv2:";
    }
    path += "/usr/local/lib/lv2:/usr/lib/lv2";
    return path;
}

// Loads everything on the search path. A non-empty LV2_PATH takes over completely: lilv reads the
// variable itself and the build tree is not consulted. The member path is readable text saying
// where plug-ins were looked for, not a value passed to lilv.
World::World()
{
    world = lilv_world_new();
    const char* environmentPath = std::getenv("LV2_PATH");
    fromEnvironment = environmentPath != nullptr && *environmentPath != '\0';
    if (fromEnvironment) {
        path = std::string("LV2_PATH=") + environmentPath;
    } else {
        // The build tree's bundle is loaded on its own, ahead of the usual
        // folders: lilv takes every entry of a folder on the path for a
        // bundle and complains about the build tree's other folders.
        const std::string bundle = buildTreeBundle();
        path = defaultLv2Path();
        if (access((bundle + "manifest.ttl").c_str(), R_OK) == 0) {
            LilvNode* bundleNode = lilv_new_file_uri(world, nullptr, bundle.c_str());
            lilv_world_load_bundle(world, bundleNode);
            lilv_node_free(bundleNode);
            path = bundle + " and " + path;
        } else {
            path = path + "; no bundle in the build tree " + REELMIRAGE_BUILD_DIR;
        }
        // Must be set before lilv_world_load_all, which reads the option. The default path is
        // computed afresh because path holds descriptive text by now.
        LilvNode* pathNode = lilv_new_string(world, defaultLv2Path().c_str());
        lilv_world_set_option(world, LILV_OPTION_LV2_PATH, pathNode);
        lilv_node_free(pathNode);
    }
    lilv_world_load_all(world);
}

// Lists where one bundle may lie, in order of preference: the build tree if the program runs from
// it, the lib folder beside the program's bin folder, then the default folders. Nothing is checked
// for existence here; each entry ends in a slash.
std::vector<std::string> bundleCandidates(const std::string& bundleName)
{
    std::vector<std::string> folders;
    char program[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. On
    // failure programPath is empty, which rules out the first two candidates and leaves the
    // default folders.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    const std::string programPath = length > 0 ? std::string(program, static_cast<size_t>(length)) : "";
    char buildDir[4096];
    // realpath makes the folder comparable with the absolute link target. The slash is part of the
    // comparison so that a program in "/x/build2/" is not taken for one in "/x/build".
    if (!programPath.empty() && realpath(REELMIRAGE_BUILD_DIR, buildDir) != nullptr
        && programPath.compare(0, std::strlen(buildDir) + 1, std::string(buildDir) + "/") == 0) {
        folders.push_back(std::string(REELMIRAGE_BUILD_DIR) + "/" + bundleName + "/");
    }
    const size_t slash = programPath.find_last_of('/');
    // For "/usr/bin/tool" the last slash is at 8, the five characters from 4 are "/bin/", and the
    // first five characters "/usr/" become the prefix, giving "/usr/lib/lv2/" plus the bundle
    // name. The default path yields that same folder, which is why the loop below drops
    // duplicates.
    if (slash != std::string::npos && slash >= 4 && programPath.compare(slash - 4, 5, "/bin/") == 0) {
        folders.push_back(programPath.substr(0, slash - 3) + "lib/lv2/" + bundleName + "/");
    }
    const std::string path = defaultLv2Path();
    // The last entry has no colon after it: find then returns npos, end becomes the path's size,
    // and begin moves one past it, which ends the loop.
    for (size_t begin = 0; begin <= path.size();) {
        const size_t end = std::min(path.find(':', begin), path.size());
        const std::string folder = path.substr(begin, end - begin) + "/" + bundleName + "/";
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
        begin = end + 1;
    }
    return folders;
}

// Loads a single bundle, the first candidate with a readable manifest.ttl, so other installed
// plug-ins are not parsed. A non-empty LV2_PATH overrides this and loads everything on it.
World::World(const std::string& bundleName)
{
    world = lilv_world_new();
    const char* environmentPath = std::getenv("LV2_PATH");
    fromEnvironment = environmentPath != nullptr && *environmentPath != '\0';
    if (fromEnvironment) {
        path = std::string("LV2_PATH=") + environmentPath;
        lilv_world_load_all(world);
        return;
    }
    const std::vector<std::string> folders = bundleCandidates(bundleName);
    for (const std::string& folder : folders) {
        if (access((folder + "manifest.ttl").c_str(), R_OK) == 0) {
            LilvNode* bundleNode = lilv_new_file_uri(world, nullptr, folder.c_str());
            lilv_world_load_bundle(world, bundleNode);
            lilv_node_free(bundleNode);
            path = folder;
            return;
        }
    }
    // No candidate had a manifest: the world stays empty, findPlugin will return null, and path
    // lists the folders tried.
    for (const std::string& folder : folders) {
        path += (path.empty() ? "" : ", ") + folder;
    }
}

World::~World()
{
    lilv_world_free(world);
}

// Returns null when no loaded bundle describes the URI. The plug-in belongs to the world, so the
// caller must not free it or use it after the World is gone; the URI node serves just the lookup.
const LilvPlugin* World::findPlugin(const char* uri) const
{
    LilvNode* uriNode = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    return plugin;
}

// ------------------------------------------------------------------- ports

namespace {

// NAN stands for "not given": a missing node, or one that is not a number. startValue relies on
// this to tell an absent limit from a limit of 0.
float nodeFloat(const LilvNode* node)
{
    if (node != nullptr && (lilv_node_is_float(node) || lilv_node_is_int(node))) {
        return lilv_node_as_float(node);
    }
    return NAN;
}

// The lilv nodes the port description is read with, freed together.
struct PortVocabulary {
    explicit PortVocabulary(LilvWorld* world)
        : world(world)
        , input(lilv_new_uri(world, LV2_CORE__InputPort))
        , output(lilv_new_uri(world, LV2_CORE__OutputPort))
        , audio(lilv_new_uri(world, LV2_CORE__AudioPort))
        , control(lilv_new_uri(world, LV2_CORE__ControlPort))
        , cv(lilv_new_uri(world, LV2_CORE__CVPort))
        , atom(lilv_new_uri(world, LV2_ATOM__AtomPort))
        , integer(lilv_new_uri(world, LV2_CORE__integer))
        , toggled(lilv_new_uri(world, LV2_CORE__toggled))
        , optional(lilv_new_uri(world, LV2_CORE__connectionOptional))
        , minimumSize(lilv_new_uri(world, LV2_RESIZE_PORT__minimumSize))
        , position(lilv_new_uri(world, LV2_TIME__Position))
    {
    }
    ~PortVocabulary()
    {
        for (LilvNode* node :
            { input, output, audio, control, cv, atom, integer, toggled, optional, minimumSize, position }) {
            lilv_node_free(node);
        }
    }
    // A copy would free the same nodes a second time in its destructor.
    PortVocabulary(const PortVocabulary&) = delete;
    PortVocabulary& operator=(const PortVocabulary&) = delete;

    LilvWorld* world;
    LilvNode *input, *output, *audio, *control, *cv, *atom, *integer, *toggled, *optional, *minimumSize,
        *position;
};

} // namespace

// The result is indexed by port number, so ports[i].index == i; the constructor below uses that
// index to address controlValues, which has the same length.
std::vector<PortInfo> describePorts(World& world, const LilvPlugin* plugin)
{
    PortVocabulary v(world.lilv());
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<PortInfo> ports(count);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        PortInfo& info = ports[i];
        info.index = i;
        // The symbol node belongs to the port and is not freed, whereas lilv_port_get_name returns
        // a new node that the caller owns.
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        if (LilvNode* name = lilv_port_get_name(plugin, port)) {
            info.name = lilv_node_as_string(name);
            lilv_node_free(name);
        }
        const bool isInput = lilv_port_is_a(plugin, port, v.input);
        const bool isOutput = lilv_port_is_a(plugin, port, v.output);
        // The first matching class decides the kind. A port with a known class but no direction
        // becomes Other; one with none of these classes keeps PortInfo's initial kind.
        if (lilv_port_is_a(plugin, port, v.audio)) {
            info.kind = isInput ? PortKind::AudioInput : isOutput ? PortKind::AudioOutput : PortKind::Other;
        } else if (lilv_port_is_a(plugin, port, v.control)) {
            info.kind = isInput ? PortKind::ControlInput
                : isOutput      ? PortKind::ControlOutput
                                : PortKind::Other;
        } else if (lilv_port_is_a(plugin, port, v.atom)) {
            info.kind = isInput ? PortKind::AtomInput : isOutput ? PortKind::AtomOutput : PortKind::Other;
        } else if (lilv_port_is_a(plugin, port, v.cv)) {
            info.kind = isInput ? PortKind::CvInput : isOutput ? PortKind::CvOutput : PortKind::Other;
        }

        // lilv hands over new nodes for the limits it finds; those the port does not declare stay
        // null, become NAN in nodeFloat, and are accepted by lilv_node_free.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        info.defaultValue = nodeFloat(def);
        info.minimum = nodeFloat(min);
        info.maximum = nodeFloat(max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);

        info.integer = lilv_port_has_property(plugin, port, v.integer);
        info.toggled = lilv_port_has_property(plugin, port, v.toggled);
        info.optional = lilv_port_has_property(plugin, port, v.optional);
        // Just the first value counts, and it must be a positive integer. Otherwise minimumSize
        // keeps its initial value.
        if (LilvNodes* sizes = lilv_port_get_value(plugin, port, v.minimumSize)) {
            if (lilv_nodes_size(sizes) > 0) {
                const LilvNode* size = lilv_nodes_get(sizes, lilv_nodes_begin(sizes));
                if (lilv_node_is_int(size) && lilv_node_as_int(size) > 0) {
                    info.minimumSize = static_cast<uint32_t>(lilv_node_as_int(size));
                }
            }
            lilv_nodes_free(sizes);
        }
        info.supportsTimePosition = lilv_port_supports_event(plugin, port, v.position);
    }
    return ports;
}

std::string controlInputSymbols(const std::vector<PortInfo>& ports)
{
    std::string list;
    for (const PortInfo& port : ports) {
        if (port.kind == PortKind::ControlInput) {
            list += list.empty() ? "" : ", ";
            list += port.symbol;
        }
    }
    return list;
}

// The value a control input starts with: the default, else the minimum, else 0, then clamped to
// the limits that exist. With no default and a minimum of 20 it is 20; with just a maximum of -3,
// the fallback 0 is pulled down to -3.
float startValue(const PortInfo& port)
{
    float value = port.defaultValue;
    if (std::isnan(value)) {
        value = std::isnan(port.minimum) ? 0.0f : port.minimum;
    }
    if (!std::isnan(port.minimum) && value < port.minimum) {
        value = port.minimum;
    }
    if (!std::isnan(port.maximum) && value > port.maximum) {
        value = port.maximum;
    }
    return value;
}

// ---------------------------------------------------------------- instance

namespace {

// Features a plug-in may require that this host satisfies by how it runs:
// separate input and output buffers, and nothing that would need a promise
// from the plug-in.
bool isSatisfiedFeature(const char* uri)
{
    // boundedBlockLength holds because run caps each block at maxFrames and the options announce
    // that same maximum.
    return std::strcmp(uri, LV2_URID__map) == 0 || std::strcmp(uri, LV2_URID__unmap) == 0
        || std::strcmp(uri, LV2_OPTIONS__options) == 0
        || std::strcmp(uri, LV2_BUF_SIZE__boundedBlockLength) == 0
        || std::strcmp(uri, LV2_CORE__hardRTCapable) == 0 || std::strcmp(uri, LV2_CORE__inPlaceBroken) == 0;
}

// Atom buffers hold at least this many bytes, more when the port asks.
constexpr uint32_t kAtomBufferBytes = 8192;

// Room one time:Position event takes, with margin (it needs 192 bytes).
constexpr size_t kPositionEventBytes = 256;

} // namespace

// Checks the required features, builds the options, instantiates, then connects a buffer to each
// port. Both early returns leave instance null, which the destructor and queueTransportPosition
// check for.
PluginInstance::PluginInstance(World& world, const LilvPlugin* plugin, double sampleRate, uint32_t maxBlock)
    : maxFrames(maxBlock)
    , host(world)
{
    UridMap& urids = world.urids();
    sequenceUrid = urids.map(LV2_ATOM__Sequence);
    chunkUrid = urids.map(LV2_ATOM__Chunk);

    if (LilvNodes* required = lilv_plugin_get_required_features(plugin)) {
        LILV_FOREACH(nodes, it, required)
        {
            const char* uri = lilv_node_as_uri(lilv_nodes_get(required, it));
            if (!isSatisfiedFeature(uri)) {
                // The loop goes on after a mismatch, so with several unsupported features the text
                // names the last one.
                errorText = std::string("the plug-in requires the feature ") + uri
                    + ", which this host does not offer";
            }
        }
        lilv_nodes_free(required);
        if (!errorText.empty()) {
            return;
        }
    }

    // Kept in members because the options array stores their addresses, not their values.
    blockLengthValue = static_cast<int32_t>(maxBlock);
    sampleRateValue = static_cast<float>(sampleRate);
    const LV2_URID intType = urids.map(LV2_ATOM__Int);
    const LV2_URID floatType = urids.map(LV2_ATOM__Float);
    // The entry with key 0 ends the array. The nominal and the maximum length share one value, as
    // the host has a single block size.
    options = {
        { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
            &blockLengthValue },
        { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
            &blockLengthValue },
        { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType,
            &sampleRateValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    mapFeature = { LV2_URID__map, urids.mapFeatureData() };
    unmapFeature = { LV2_URID__unmap, urids.unmapFeatureData() };
    optionsFeature = { LV2_OPTIONS__options, options.data() };
    boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    features[0] = &mapFeature;
    features[1] = &unmapFeature;
    features[2] = &optionsFeature;
    features[3] = &boundedFeature;
    // LV2 feature lists end with a null pointer.
    features[4] = nullptr;

    portInfo = describePorts(world, plugin);
    // Sized once, before connecting: ports are given the addresses of single elements, and a later
    // resize could move them.
    controlValues.assign(portInfo.size(), 0.0f);

    const auto started = std::chrono::steady_clock::now();
    instance = lilv_plugin_instantiate(plugin, sampleRate, features);
    instantiateTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (instance == nullptr) {
        // Set on this path but not for an unsupported feature, so the two kinds of failure can be
        // told apart.
        pluginRefused = true;
        errorText = "the plug-in did not instantiate (its own messages, if any, are above)";
        return;
    }

    for (const PortInfo& port : portInfo) {
        void* buffer = nullptr;
        switch (port.kind) {
        case PortKind::AudioInput:
        case PortKind::AudioOutput: {
            auto& list = port.kind == PortKind::AudioInput ? audioInputs : audioOutputs;
            // Each audio port gets its own buffer of maxBlock samples, so inputs and outputs do
            // not overlap, as a plug-in with inPlaceBroken requires.
            list.push_back(std::make_unique<std::vector<float>>(maxBlock, 0.0f));
            buffer = list.back()->data();
            break;
        }
        case PortKind::ControlInput:
            controlValues[port.index] = startValue(port);
            buffer = &controlValues[port.index];
            break;
        case PortKind::ControlOutput:
            buffer = &controlValues[port.index];
            break;
        case PortKind::AtomInput:
        case PortKind::AtomOutput: {
            AtomBuffer atom;
            atom.portIndex = port.index;
            atom.input = port.kind == PortKind::AtomInput;
            atom.takesPositions = atom.input && port.supportsTimePosition;
            const uint32_t bytes = port.minimumSize > kAtomBufferBytes ? port.minimumSize : kAtomBufferBytes;
            // Rounds up to whole 64-bit words, which also gives atoms their 8-byte alignment: 8192
            // bytes make 1024 words, 8193 make 1025.
            atom.storage.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
            atomBuffers.push_back(std::move(atom));
            break;
        }
        case PortKind::CvInput:
        case PortKind::CvOutput:
        case PortKind::Other:
            // An optional port is connected to null, which connectionOptional permits. The others
            // get a zeroed block, so the plug-in has valid memory to read or write.
            if (!port.optional) {
                cvBuffers.push_back(std::make_unique<std::vector<float>>(maxBlock, 0.0f));
                buffer = cvBuffers.back()->data();
            }
            break;
        }
        if (port.kind != PortKind::AtomInput && port.kind != PortKind::AtomOutput) {
            lilv_instance_connect_port(instance, port.index, buffer);
        }
    }
    // The atom buffers no longer move once the list is complete.
    for (AtomBuffer& atom : atomBuffers) {
        lilv_instance_connect_port(instance, atom.portIndex, atom.storage.data());
    }
    // The storage is all zeros so far; the first run needs proper sequence headers.
    resetAtomBuffers();
}

// LV2 requires deactivate before cleanup, but just for an instance that was activated, which
// happens in the first run.
PluginInstance::~PluginInstance()
{
    if (instance == nullptr) {
        return;
    }
    if (active) {
        lilv_instance_deactivate(instance);
    }
    lilv_instance_free(instance);
}

// Puts the headers back to their state before a block. It has to follow every run because a
// plug-in overwrites an output's header with what it wrote; without the reset the next block would
// see a wrong capacity.
void PluginInstance::resetAtomBuffers()
{
    for (AtomBuffer& atom : atomBuffers) {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atom.storage.data());
        if (atom.input) {
            // The size excludes the atom header, so an empty sequence counts its 8-byte body and
            // no events.
            sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
            sequence->atom.type = sequenceUrid;
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        } else {
            // An output gets its capacity as an empty chunk.
            sequence->atom.size = static_cast<uint32_t>(atom.bytes() - sizeof(LV2_Atom));
            sequence->atom.type = chunkUrid;
        }
    }
}

// Queues a rolling 4/4 transport at the start of the next block and returns how many ports
// received it: 0 without an instance, without a port that takes positions, or when their buffers
// are full.
int PluginInstance::queueTransportPosition(double beatsPerMinute, int64_t frame)
{
    if (instance == nullptr) {
        return 0;
    }
    UridMap& urids = host.urids();
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids.mapFeatureData());

    // Bar and beat of the frame in 4/4 at the given tempo, bars counted from 0.
    const double beats = frame / static_cast<double>(sampleRateValue) * beatsPerMinute / 60.0;
    // At 48000 Hz and 120 beats per minute, frame 120000 is 2.5 s or 5 beats: bar 1, barBeat 1.0.
    // Rounding down keeps barBeat from going negative, even for a negative frame.
    const double bar = std::floor(beats / 4.0);
    const double barBeat = beats - bar * 4.0;

    int ports = 0;
    for (AtomBuffer& atom : atomBuffers) {
        if (!atom.takesPositions) {
            continue;
        }
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atom.storage.data());
        // Append after whatever is queued already: forge into the free space
        // behind the sequence's current end, then grow the sequence by it.
        const size_t used = sizeof(LV2_Atom) + sequence->atom.size;
        // An empty 8192-byte buffer has 16 bytes used and 8176 free. At 192 bytes an event, 42 fit
        // between two runs; the next would find 112 bytes left and is skipped.
        if (atom.bytes() - used < kPositionEventBytes) {
            continue; // no room left: the sequence keeps what it has
        }
        auto* bytes = reinterpret_cast<uint8_t*>(atom.storage.data());
        // This also resets the forge's offset and its stack of open frames, so one forge serves
        // several ports in turn.
        lv2_atom_forge_set_buffer(&forge, bytes + used, atom.bytes() - used);

        const size_t before = forge.offset;
        // The sequence itself is not open as a forge frame, so the forge does not update its size;
        // that is done by hand after the object is closed.
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, urids.map(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__frame));
        lv2_atom_forge_long(&forge, frame);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__speed));
        lv2_atom_forge_float(&forge, 1.0f);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__bar));
        // Sent counted from 0, as applyTransportEvent expects; it adds 1 for the plug-in's own
        // position.
        lv2_atom_forge_long(&forge, static_cast<int64_t>(bar));
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&forge, static_cast<float>(barBeat));
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&forge, 4);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&forge, 4.0f);
        lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&forge, static_cast<float>(beatsPerMinute));
        lv2_atom_forge_pop(&forge, &object);
        // Events are padded to 8 bytes; the forge pads each atom it writes.
        sequence->atom.size
            += static_cast<uint32_t>(lv2_atom_pad_size(static_cast<uint32_t>(forge.offset - before)));
        ++ports;
    }
    return ports;
}

// Needs a successfully created instance. The plug-in is activated on the first call and stays
// active until destruction.
void PluginInstance::run(uint32_t frames)
{
    // Port buffers hold maxFrames samples, so a longer request is cut, not split: 1024 frames with
    // a maximum of 512 process 512.
    if (frames > maxFrames) {
        frames = maxFrames;
    }
    if (!active) {
        lilv_instance_activate(instance);
        active = true;
    }
    lilv_instance_run(instance, frames);
    // Clears the queued events so they do not repeat in the next block. The headers of atom
    // outputs are replaced too, so what the plug-in sent can no longer be read once run returns.
    resetAtomBuffers();
}

} // namespace lilvhost
