#pragma once

// The two files the engine reads, both little-endian and ending in a CRC-32
// of every byte before it.
//
// Model file (kws_ja.onnx):
//   "TVKWSMDL"  magic, 8 bytes
//   u32         format version (1)
//   u32         number of settings values that follow (4 bytes each)
//   ...         the settings values in the order of writeModel
//   u32         CRC-32
//
// Templates file (templates_ja.bin):
//   "TVKWSTPL"  magic, 8 bytes
//   u32         format version (1)
//   u64         hash of the feature settings of the model they were made with
//   u32         feature dimension
//   u32         number of templates
//   per template:
//     i32       keyword id (0 to 23), or -1 for a filler
//     u16       phrase length in bytes, then the UTF-8 phrase
//     f32       calibration: the distance that scores 0.75
//     f32       scale of the stored values
//     u16       number of frames
//     i8 ...    frames x dimension values, each value / 127 x scale
//   u32         CRC-32
//
// A templates file of version 2 holds a keyword classifier instead:
//   "TVKWSTPL"  magic, 8 bytes
//   u32         format version (2)
//   u64         hash of the feature settings of the model file it goes with
//   u32         mel bands of a frame (its own front end: the model's
//               settings with this many bands)
//   u32         frames of the window the classifier looks at
//   u32         classes: the keyword ids 0 to 23, then "nothing"
//   u32         number of taught phrases, then per phrase:
//     i32       keyword id (0 to 23), or -1 for a filler (taught as "nothing")
//     u16       reading length in bytes, then the UTF-8 reading
//     u32       spoken examples it was trained on
//   u32         number of layers, then per layer its kind (u32) and:
//     1 conv    u32 in, out, kernel rows, kernel columns, row stride, column
//               stride, row padding, column padding, groups, ReLU (0/1);
//               f32 weights out x in/groups x rows x columns, f32 bias out
//     2 mean    (none) the mean over the bands: channels x frames remain
//     3 dense   u32 in, out, ReLU (0/1); f32 weights out x in, f32 bias out
//   u32         CRC-32
// Its input is frames x bands of log mel energies (frames as rows, one
// channel), every band's mean over the window taken away; the last layer
// gives one logit per class.

#include "settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kws {

inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::uint32_t kNetworkVersion = 2; // a templates file that holds a classifier
inline constexpr int kWakeId = 23;
inline constexpr int kFillerId = -1;
inline constexpr int kKeywordCount = 24;
inline constexpr int kClassCount = kKeywordCount + 1; // a classifier's last class: nothing
inline constexpr std::size_t kMaxPhrases = 10000;
inline constexpr std::size_t kMaxLayers = 64;
inline constexpr std::size_t kMaxWindowFrames = 1000;
inline constexpr std::size_t kMaxTemplates = 20000;
inline constexpr std::size_t kMaxTemplateFrames = 1000;
inline constexpr std::size_t kMaxPhraseBytes = 512;
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

struct Template {
    int id = kFillerId;
    std::string phrase;
    float calibration = 1.0f;
    int frames = 0;
    std::vector<float> values; // frames x dimension
};

struct TemplateSet {
    std::uint64_t settingsHash = 0;
    int dimension = 0;
    std::vector<Template> templates;
};

struct Layer {
    enum Kind : std::uint32_t { conv = 1, mean = 2, dense = 3 };
    Kind kind = conv;
    int in = 0, out = 0;
    int kernelRows = 1, kernelColumns = 1, strideRows = 1, strideColumns = 1, padRows = 0, padColumns = 0, groups = 1;
    bool relu = false;
    std::vector<float> weights, bias;
};

struct TaughtPhrase {
    int id = 0; // or kFillerId
    std::string reading;
    int examples = 0;
};

/// The keyword classifier a templates file of version 2 holds.
struct Network {
    std::uint64_t settingsHash = 0;
    int bands = 0;
    int window = 0;
    int classes = kClassCount;
    std::vector<TaughtPhrase> phrases;
    std::vector<Layer> layers;
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

std::vector<std::uint8_t> writeModel(const ModelSettings& settings);
/// Parses a model file's bytes; false with `error` set when they are not one.
bool readModel(const std::vector<std::uint8_t>& bytes, ModelSettings& out, std::string& error);

std::vector<std::uint8_t> writeTemplates(const TemplateSet& set);
/// What a templates file must match: the model's settings hash and dimension.
struct TemplateExpectation {
    std::uint64_t settingsHash = 0;
    int dimension = 0;
};
/// Parses a templates file's bytes; false with `error` set when they are not
/// one, were made for other settings than `expected`, or hold an id out of range.
bool readTemplates(const std::vector<std::uint8_t>& bytes, const TemplateExpectation& expected, TemplateSet& out,
                   std::string& error);

/// The format version of a templates file's bytes (1 templates, 2 a
/// classifier), or 0 when they do not begin like one.
std::uint32_t templatesVersion(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> writeNetwork(const Network& network);
/// Parses a templates file of version 2; false with `error` set when it is
/// not one, goes with other settings than `settingsHash`, holds an id out of
/// range or layers whose shapes do not chain from the window to the classes.
bool readNetwork(const std::vector<std::uint8_t>& bytes, std::uint64_t settingsHash, Network& out, std::string& error);

/// Reads a whole file of at most kMaxFileBytes; false with `error` set.
bool readFile(const char* path, std::vector<std::uint8_t>& out, std::string& error);
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

} // namespace kws
