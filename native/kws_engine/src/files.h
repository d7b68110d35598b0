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

#include "settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kws {

inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr int kWakeId = 23;
inline constexpr int kFillerId = -1;
inline constexpr int kKeywordCount = 24;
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

/// Reads a whole file of at most kMaxFileBytes; false with `error` set.
bool readFile(const char* path, std::vector<std::uint8_t>& out, std::string& error);
bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

} // namespace kws
