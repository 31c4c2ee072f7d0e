import QtQuick
import QtQuick.Controls
import Tavelo.Ui

// A History row's enlarged artwork with the song's links (only web links
// open): the Shazam badge and the "Listen on" button, as the player bar's.
// Modal without dimming, as the bar's artwork popover.
Popover {
    id: popover
    objectName: "songArtworkPopover"
    property string image
    property string shazamURL
    property string listenURL
    property string listenLabel
    property bool listenSpotify
    signal linkChosen(string url)
    padding: Theme.artworkPopoverPadding
    contentItem: ExpandedArtwork {
        image: popover.image
        shazamURL: popover.shazamURL
        listenURL: popover.listenURL
        listenLabel: popover.listenLabel
        listenSpotify: popover.listenSpotify
        onLinkChosen: function(url) { popover.linkChosen(url) }
    }
}
