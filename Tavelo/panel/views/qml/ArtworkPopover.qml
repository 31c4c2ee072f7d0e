import QtQuick
import Tavelo.Ui
import QtQuick.Controls

// The enlarged artwork, with the Shazam and "Listen on" badges when their
// links may be opened. Modal without dimming, as the volume popover.
Popover {
    id: popover
    objectName: "artworkPopover"
    padding: Theme.artworkPopoverPadding
    contentItem: ExpandedArtwork {
        image: bar.artwork
        shazamURL: bar.shazamURL
        listenURL: bar.listenURL
        listenLabel: bar.listenLabel
        listenSpotify: bar.listenSpotify
        onLinkChosen: function(url) { bar.openLink(url) }
    }
}
