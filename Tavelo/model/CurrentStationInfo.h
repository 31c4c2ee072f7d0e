/*
 * Holds four optional values about what is playing and signals changes of each to its own
 * observers. The setters share assign, which stores first and signals afterwards, so an observer
 * that calls a getter sees the new value. The four are independent: setting a station leaves
 * artist, title and artwork as they were, and observers can see the mix until the caller has set
 * the rest.
 */
#pragma once

#include "Tavelo/model/Station.h"

#include "Platform/runtime/Signal.h"

#include <optional>
#include <string>

namespace tavelo {

// The current station, now-playing artist and title, and album artwork URL as
// the player view model mirrors them. Main thread only. Every write stores the
// value; observers hear only real changes (stations compare by station equality).
class CurrentStationInfo {
public:
    const std::optional<Station>& station() const { return station_; }
    const std::optional<std::string>& artist() const { return artist_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& albumArtworkURL() const { return albumArtworkURL_; }

    // Each returns whether the value changed (and observers were told).
    bool setStation(std::optional<Station> station) { return assign(station_, std::move(station), stationChanged_); }
    // Passing nullopt clears the artist. An empty string is a different value from nullopt, so
    // going from one to the other counts as a change.
    bool setArtist(std::optional<std::string> artist) { return assign(artist_, std::move(artist), artistChanged_); }
    bool setTitle(std::optional<std::string> title) { return assign(title_, std::move(title), titleChanged_); }
    bool setAlbumArtworkURL(std::optional<std::string> url) {
        return assign(albumArtworkURL_, std::move(url), albumArtworkURLChanged_);
    }

    [[nodiscard]] rt::Connection observeStation(std::function<void(const std::optional<Station>&)> slot) {
        return stationChanged_.connect(std::move(slot));
    }
    [[nodiscard]] rt::Connection observeArtist(std::function<void(const std::optional<std::string>&)> slot) {
        return artistChanged_.connect(std::move(slot));
    }
    [[nodiscard]] rt::Connection observeTitle(std::function<void(const std::optional<std::string>&)> slot) {
        return titleChanged_.connect(std::move(slot));
    }
    [[nodiscard]] rt::Connection observeAlbumArtworkURL(std::function<void(const std::optional<std::string>&)> slot) {
        return albumArtworkURLChanged_.connect(std::move(slot));
    }

private:
    template <class T>
    static bool assign(std::optional<T>& stored, std::optional<T> value,
                       const rt::Signal<const std::optional<T>&>& changed) {
        // Compared before the move overwrites the old value. Setting "A" twice and then "B" on an
        // empty field returns true, false, true and signals twice.
        const bool differs = stored != value;
        // Stored even when equal, so if two equal stations differ in some detail, the newer one is
        // kept without a signal.
        stored = std::move(value);
        // Slots get a reference to the member itself, so one that needs this value later must copy
        // it.
        if (differs) changed.emit(stored);
        return differs;
    }

    std::optional<Station> station_;
    std::optional<std::string> artist_;
    std::optional<std::string> title_;
    std::optional<std::string> albumArtworkURL_;
    rt::Signal<const std::optional<Station>&> stationChanged_;
    rt::Signal<const std::optional<std::string>&> artistChanged_;
    rt::Signal<const std::optional<std::string>&> titleChanged_;
    rt::Signal<const std::optional<std::string>&> albumArtworkURLChanged_;
};

}  // namespace tavelo
