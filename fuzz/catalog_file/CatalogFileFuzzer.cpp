// Downloaded catalog files, damaged: the input patches a valid catalog (pairs of
// a 16-bit page-spread offset and a byte) so the damage reaches the schema, the
// rows and the full-text index. The probe decides; whatever it admits must open
// and answer without a crash, and only web addresses may leave it.
#include "Tavelo/catalog/CatalogReader.h"
#include "Tavelo/catalog/tools/CatalogWriter.h"

#include "Platform/net/ParsedURL.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace tavelo;

std::string directory() {
    static const std::string dir = [] {
        char templ[] = "/tmp/fuzz-catalog-file-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

const std::string& validCatalog() {
    static const std::string bytes = [] {
        std::vector<catalog::CatalogSourceStation> stations;
        for (int i = 1; i <= 12; ++i) {
            catalog::CatalogSourceStation s;
            s.stationuuid = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
            s.name = "Radio " + std::to_string(i);
            s.streamURL = "http://stream.example/" + std::to_string(i);
            s.logo = "https://logo.example/" + std::to_string(i) + ".png";
            s.countryCode = i % 2 ? "DE" : "FR";
            s.tags = {"jazz", "news"};
            s.streams = {{.streamURL = "http://stream.example/" + std::to_string(i) + "/hi", .isPrimary = true,
                          .playable = 1, .playableStreamURL = "https://play.example/" + std::to_string(i)}};
            s.qualityPlayable = std::optional<std::int64_t>(1);
            s.groupRows = {1};
            stations.push_back(std::move(s));
        }
        const std::string path = directory() + "/valid.db";
        if (!catalog::writeCatalogDatabase(path, stations)) std::abort();
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

void checkStation(const Station& station) {
    if (!station.streamURL.empty() && !net::isWebURL(station.streamURL)) std::abort();
    if (station.favicon && !net::isWebURL(*station.favicon)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string file = validCatalog();
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const std::size_t offset = ((std::size_t(data[i]) << 8 | data[i + 1]) * 7) % file.size();
        file[offset] = char(data[i + 2]);
    }
    const std::string path = directory() + "/patched.db";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file;
    }
    std::string why;
    if (!catalog::CatalogReader::probe(path, &why)) {
        if (why.empty()) std::abort();
        return 0;
    }
    catalog::CatalogReader reader({path, [] { return std::optional<std::string>("fuzz"); }});
    for (const auto& station : reader.search("radio", std::nullopt, std::nullopt, 20, 0)) {
        checkStation(station);
        for (const auto& stream : reader.catalogStreams(station.id))
            if (!net::isWebURL(stream.streamURL)) std::abort();
        if (auto again = reader.station(station.id)) checkStation(*again);
    }
    (void)reader.search("", std::string("DE"), std::string("jazz"), 20, 0);
    (void)reader.availableTags(std::nullopt, 20);
    (void)reader.availableCountryCodes();
    (void)reader.totalStationCount();
    return 0;
}
