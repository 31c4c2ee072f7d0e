/*
 * Lets a FavoritesViewModel run without a settings file, a catalog database or a network. Settings
 * and catalog answers come from public maps that a test fills directly, and counters show what the
 * model asked for or wrote. favoritesOn joins both with a cloud store into one set of
 * dependencies, which the caller may still change before creating the model.
 */
#pragma once

#include "Platform/foundation/CloudKeyValueStore.h"
#include "Tavelo/favorites/FavoritesViewModel.h"
#include "Tavelo/model/KeyValueStore.h"
#include "Tavelo/model/StationSearchServiceProtocol.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavelo::test {

// Local settings in memory; every write is noted in `log` when one is given.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    // A value of another type reads as absent, the same as a missing key.
    std::optional<foundation::Data> data(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.asData()) return std::nullopt;
        return *it->second.asData();
    }
    // An empty value removes the key and still counts as a write. The callback runs last, so it
    // already sees the new state. Tests that assign to `values` directly bypass both the counter
    // and the callback.
    void set(const std::string& key, const std::optional<foundation::Value>& value) override {
        if (value) {
            values[key] = *value;
        } else {
            values.erase(key);
        }
        ++writes;
        if (onSet) onSet(key);
    }
    std::optional<std::string> string(const std::string& key) const override {
        auto it = values.find(key);
        if (it == values.end() || !it->second.asString()) return std::nullopt;
        return *it->second.asString();
    }
    bool boolValue(const std::string& key) const override {
        auto it = values.find(key);
        return it != values.end() && it->second.asBool() && *it->second.asBool();
    }
    // Zero stands for a missing key as well as for a value that is not an integer.
    std::int64_t integer(const std::string& key) const override {
        auto it = values.find(key);
        return it != values.end() && it->second.asInteger() ? *it->second.asInteger() : 0;
    }

    std::map<std::string, foundation::Value> values;
    int writes = 0;
    std::function<void(const std::string&)> onSet;
};

// A catalog of a few stations; answers after `delay` of virtual time.
class FakeCatalogSearch final : public StationSearchServiceProtocol {
public:
    rt::Async<std::vector<Station>> search(std::string, std::optional<std::string>, std::optional<std::string>, int,
                                           int) override {
        co_return std::vector<Station>{};
    }
    rt::Async<std::set<std::string>> availableCountryCodes() override { co_return std::set<std::string>{}; }
    rt::Async<std::optional<Station>> station(Uuid uuid) override {
        // Counted before the wait, so a query shows up while its answer is still pending. The map
        // is read after the wait, so the answer reflects what it holds by then.
        ++stationQueries;
        if (delay.count() > 0) co_await rt::sleep(delay);
        auto it = stations.find(uuid.uuidString());
        if (it == stations.end()) co_return std::nullopt;
        co_return it->second;
    }
    rt::Async<std::vector<CatalogStationStream>> catalogStreams(Uuid uuid) override {
        // Answers at once; `delay` applies to station lookups only.
        auto it = streams.find(uuid.uuidString());
        if (it == streams.end()) co_return std::vector<CatalogStationStream>{};
        co_return it->second;
    }
    rt::Async<std::int64_t> totalStationCount() override { co_return count; }
    rt::Async<std::vector<CatalogTag>> availableTags(std::optional<std::string>, int) override {
        co_return std::vector<CatalogTag>{};
    }
    rt::Async<void> ensureOpen() override { co_return; }

    std::map<std::string, Station> stations;
    std::map<std::string, std::vector<CatalogStationStream>> streams;
    std::int64_t count = 10;
    rt::Duration delay{0};
    int stationQueries = 0;
};

// A favorites model's dependencies on these stores and centre (the shared centre
// when none), with no catalog database, nothing to reindex and `catalog` to ask.
inline FavoritesViewModel::Dependencies favoritesOn(
    KeyValueStore& local, foundation::CloudKeyValueStore& cloud, rt::NotificationCenter* center,
    std::shared_ptr<StationSearchServiceProtocol> catalog = std::make_shared<FakeCatalogSearch>()) {
    FavoritesViewModel::Dependencies d;
    // Store, cloud and centre are passed as plain pointers and must outlive the model.
    d.store = &local;
    d.cloud = &cloud;
    d.center = center;
    d.catalogSearch = std::move(catalog);
    d.reindex = [](const std::vector<Station>&) {};
    // With no database reported, a catalog update leads to no station lookups.
    d.catalogDatabaseExists = [] { return false; };
    return d;
}

}  // namespace tavelo::test
