/*
 * Builds an upgrade manifest as an ordered list of raw JSON members, fills its "files" object from
 * added file hashes, and signs the parsed text with a CryptoKey; helpers wrap the manifest and
 * payload files as zip entries.
 */
#include <upgradetest/PackageBuilder.h>

#include <algorithm>

#include <base/RapidJsonExt.h>
#include <upgrade/UpgradeManifest.h>

namespace upgradetest::PackageBuilder {

// RapidJSON serializes the value, giving a quoted, escaped JSON string.
std::string jsonString(std::string const& text) {
    rapidjson::Value value(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return RapidJsonExt::writeToString(value);
}

Manifest::Manifest() {
    members_ = {
        {"manifest", "\"upgrade\""},
        {"version", "1"},
        {"signatureAlg", "\"sha512\""},
        {"product", "\"VANTIS\""},
        {"architecture", jsonString(UpgradeManifest::systemArchitecture())},
        {"files", ""},
        {"install", "\"true\""},
    };
}

Manifest& Manifest::set(std::string const& name, std::string const& json) {
    // An existing member keeps its position and only its value changes; a new one goes last.
    auto found =
        std::find_if(members_.begin(), members_.end(), [&](auto const& m) { return m.first == name; });
    if (found == members_.end()) {
        members_.emplace_back(name, json);
    } else {
        found->second = json;
    }
    return *this;
}

Manifest& Manifest::erase(std::string const& name) {
    // Removes every member with that name.
    members_.erase(
        std::remove_if(members_.begin(), members_.end(), [&](auto const& m) { return m.first == name; }),
        members_.end());
    return *this;
}

Manifest& Manifest::file(std::string const& name, std::string const& data) {
    // Adding the same name twice lists it twice; nothing here removes duplicates.
    files_.emplace_back(name, "{\"hash\":\"" + upgradetest::sha512Base64(data) +
                                  "\",\"size\":" + std::to_string(data.size()) + "}");
    return *this;
}

std::string Manifest::text() const {
    std::string out = "{";
    for (auto const& [name, json] : members_) {
        // out holds just "{" before the first member, so the separator goes only between members.
        if (out.size() > 1) {
            out += ",\n  ";
        }
        out += jsonString(name) + ": ";
        // Only an empty "files" value is expanded from files_; after set("files", ...) that raw
        // JSON is written and the added files are ignored. For example, file("a", "hi") yields
        // "files": {"a":{"hash":"<base64>","size":2}}.
        if (name == "files" && json.empty()) {
            out += "{";
            for (std::size_t i = 0; i < files_.size(); ++i) {
                out += (i ? "," : "") + jsonString(files_[i].first) + ":" + files_[i].second;
            }
            out += "}";
        } else {
            out += json;
        }
    }
    return out + "}";
}

std::string Manifest::signedText(upgradetest::CryptoKey const& key) const {
    return sign(text(), key);
}

std::string sign(std::string const& manifest, upgradetest::CryptoKey const& key) {
    auto doc = RapidJsonExt::makeDocument(manifest);
    auto& root = doc->document();
    auto& allocator = root.GetAllocator();
    // The member is added before signing, so the text that is signed comes from a document that
    // already has it.
    if (!root.HasMember("signature")) {
        root.AddMember("signature", "", allocator);
    }
    std::string const signature = upgradetest::base64(key.signDer(doc->stableStringify("signature")));
    root["signature"].SetString(signature.data(), static_cast<rapidjson::SizeType>(signature.size()),
                                allocator);
    // The result is the parsed document serialized again, not the input text, so the layout text()
    // produced is not kept.
    return RapidJsonExt::writeToString(root);
}

ZipWriter::Entry manifestEntry(std::string const& text) {
    return ZipWriter::Entry("manifest.json", text);
}

ZipWriter::Entry fileEntry(std::string const& name, std::string const& data, unsigned permissions,
                           std::uint16_t method) {
    ZipWriter::Entry entry(name, data, method);
    // 0100000 marks a regular file; with the default 0644 the mode becomes 0100644.
    entry.mode = static_cast<std::uint16_t>(0100000 | permissions);
    return entry;
}

} // namespace upgradetest::PackageBuilder
