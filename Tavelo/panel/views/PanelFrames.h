#pragma once
// The panel as the frame the favorites list and the station editor show in:
// its edit mode, and the editing it opens and closes.

#include "Tavelo/favorites/views/EditFavoriteSheet.h"
#include "Tavelo/favorites/views/FavoritesListModel.h"

namespace tavelo {

class PanelController;

FavoritesListModel::Frame favoritesListFrame(PanelController& panel);
EditFavoriteSheet::Frame editorFrame(PanelController& panel);

}  // namespace tavelo
