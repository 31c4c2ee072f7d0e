#pragma once
// The workers that decode and encode images, one for each kind of work so that
// a long run of thumbnails never holds back the artwork of the song playing.
// They are finished together before the program ends: Qt's image plug-in loader
// is torn down at exit, under a worker still in it.

#include "Platform/runtime/SerialQueue.h"

namespace tavelo {

enum class ImageWork { panelArtwork, logoPreview, nowPlayingArtwork, historyThumbnails };

// The worker for this kind of work; made on first use, any thread.
rt::SerialQueue& imageWorker(ImageWork kind);

// Returns once every image job posted so far is done. Not on a worker.
void finishImageWork();

}  // namespace tavelo
