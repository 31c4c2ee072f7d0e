/*
 * Declares the object QML binds the now-playing bar to. The getters return cached fields, which
 * refresh() fills from the services; queueRefresh() postpones that to the event loop and merges
 * repeated requests. Values that belong together, such as a link with its label, share one signal,
 * sent after all of them are stored. Invokable methods carry clicks to the services, and the
 * stream menu opens through the panel.
 */
#pragma once
// The now-playing bar's QObject: each value the bar shows is a property with
// its own change signal, set only when it changes (a song change re-runs the
// bindings of the two lines, not the whole panel); clicks go to the player.

#include "Platform/runtime/Signal.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tavelo {

// Declarations suffice here, because the class holds these types only by pointer, shared pointer
// or reference; the .cpp includes what it calls into.
class ArtworkLoader;
class FavoritesViewModel;
class ImageCache;
class PanelController;
class PlayerViewModel;
namespace foundation {
class SettingsStore;
}

class PlayerBarController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(QString artwork READ artwork NOTIFY artworkChanged)
    Q_PROPERTY(QString firstLine READ firstLine NOTIFY firstLineChanged)
    Q_PROPERTY(QString secondLine READ secondLine NOTIFY secondLineChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY tooltipChanged)
    Q_PROPERTY(bool canAddToFavorites READ canAddToFavorites NOTIFY canAddToFavoritesChanged)
    Q_PROPERTY(bool showStreamPicker READ showStreamPicker NOTIFY showStreamPickerChanged)
    Q_PROPERTY(QString playControl READ playControl NOTIFY playControlChanged)
    Q_PROPERTY(bool playEnabled READ playEnabled NOTIFY playEnabledChanged)
    Q_PROPERTY(QString shazamURL READ shazamURL NOTIFY shazamURLChanged)
    Q_PROPERTY(QString listenURL READ listenURL NOTIFY listenChanged)
    Q_PROPERTY(QString listenLabel READ listenLabel NOTIFY listenChanged)
    Q_PROPERTY(bool listenSpotify READ listenSpotify NOTIFY listenChanged)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged)
    Q_PROPERTY(QString volumeSymbol READ volumeSymbol NOTIFY volumeChanged)
    Q_PROPERTY(QString recognitionSymbol READ recognitionSymbol NOTIFY recognitionChanged)
    Q_PROPERTY(QString recognitionTint READ recognitionTint NOTIFY recognitionChanged)
    Q_PROPERTY(bool recognitionEnabled READ recognitionEnabled NOTIFY recognitionChanged)
    Q_PROPERTY(bool recognizing READ recognizing NOTIFY recognitionChanged)
    // What the button does, that recognition is not available (no song
    // catalog), or why the last recognition failed.
    Q_PROPERTY(QString recognitionTip READ recognitionTip NOTIFY recognitionChanged)

public:
    // The callbacks openLink and togglePlayback may be empty, in which case the click does
    // nothing. Without a player the bar is not visible; without favorites nothing can be added.
    struct Services {
        std::shared_ptr<FavoritesViewModel> favorites;
        std::shared_ptr<PlayerViewModel> player;
        // Required despite the null default: the constructor dereferences it.
        foundation::SettingsStore* settings = nullptr;
        std::function<void(const std::string& url)> openLink;
        std::function<bool()> spotifyInstalled;
        std::function<void()> togglePlayback;
        std::shared_ptr<ImageCache> imageCache;  // no artwork without one
    };

    // Fills the properties before returning, so QML can bind without waiting for a signal.
    PlayerBarController(Services services, PanelController& panel, QObject* parent = nullptr);
    ~PlayerBarController() override;

    bool visible() const { return visible_; }
    QString artwork() const { return artwork_; }
    QString firstLine() const { return firstLine_; }
    QString secondLine() const { return secondLine_; }
    QString tooltip() const { return tooltip_; }
    bool canAddToFavorites() const { return canAddToFavorites_; }
    bool showStreamPicker() const { return showStreamPicker_; }
    // One of "progress", "pause.fill" or "play.fill".
    QString playControl() const { return playControl_; }
    bool playEnabled() const { return playEnabled_; }
    QString shazamURL() const { return shazamURL_; }
    QString listenURL() const { return listenURL_; }
    QString listenLabel() const { return listenLabel_; }
    bool listenSpotify() const { return listenSpotify_; }
    double volume() const { return volume_; }
    QString volumeSymbol() const { return volumeSymbol_; }
    QString recognitionSymbol() const { return recognitionSymbol_; }
    QString recognitionTint() const { return recognitionTint_; }
    bool recognitionEnabled() const { return recognitionEnabled_; }
    bool recognizing() const { return recognizing_; }
    QString recognitionTip() const { return recognitionTip_; }

    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void addToFavorites();
    // Applies the volume at once and signals volumeChanged even when the value stays the same.
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE void toggleRecognition();
    // The help follows a song catalog built or removed meanwhile (asked on hover).
    Q_INVOKABLE void recheckRecognition();
    Q_INVOKABLE void openLink(const QString& url);
    // Coordinates are global, as PanelController::showMenu expects.
    Q_INVOKABLE void openStreamPicker(int x, int y);

    // Recomputes everything at once. Call it on this object's thread; from elsewhere, post to that
    // thread first, as the settings handler does.
    void refresh();

Q_SIGNALS:
    void visibleChanged();
    void artworkChanged();
    void firstLineChanged();
    void secondLineChanged();
    void tooltipChanged();
    void canAddToFavoritesChanged();
    void showStreamPickerChanged();
    void playControlChanged();
    void playEnabledChanged();
    void shazamURLChanged();
    // Covers the address, the label and the Spotify flag, so a binding doesn't see one service's
    // label with another's link.
    void listenChanged();
    // Stands for both the number and its symbol.
    void volumeChanged();
    // Sent once for symbol, tint, enabled state, running state and tip together.
    void recognitionChanged();

private:
    void queueRefresh();
    Services services_;
    // Not owned; the panel must outlive the bar.
    PanelController& panel_;
    bool visible_ = false;
    // artwork_ is an image address for QML, not the picture, and is empty when there is none.
    QString artwork_, firstLine_, secondLine_, tooltip_;
    bool canAddToFavorites_ = false, showStreamPicker_ = false;
    QString playControl_;
    bool playEnabled_ = false;
    // The two addresses are empty when there is no link or it may not be opened; listenLabel_ can
    // still hold text in the second case.
    QString shazamURL_, listenURL_, listenLabel_;
    bool listenSpotify_ = false;
    double volume_ = 1.0;
    QString volumeSymbol_;
    QString recognitionSymbol_, recognitionTint_, recognitionTip_;
    bool recognitionEnabled_ = false, recognizing_ = false;
    // True from the first request until refresh() starts. It has no lock, so requests from other
    // threads must be posted to this one.
    bool refreshQueued_ = false;
    // Null when Services has no image cache; the bar then shows no artwork.
    std::shared_ptr<ArtworkLoader> artworkLoader_;
    // Declared last and so destroyed first, while the fields their callbacks use still exist.
    std::vector<rt::Connection> connections_;
};

}  // namespace tavelo
