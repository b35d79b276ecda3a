#pragma once

namespace selvano {

// Registers the custom controls for QML as module "Selvano.Controls".
void RegisterControls();

}  // namespace selvano
