#pragma once
// Points an owner's oBasFile at the layer of the running operation for exactly as
// long as the operation runs, exceptions included.

#include "stdfile/BasFile.h"

namespace qmx {

class LayerScope {
 public:
  LayerScope(TBasFile*& ASlot, TBasFile& ALayer) : Slot(ASlot) { Slot = &ALayer; }
  ~LayerScope() { Slot = nullptr; }
  LayerScope(const LayerScope&) = delete;
  LayerScope& operator=(const LayerScope&) = delete;

 private:
  TBasFile*& Slot;
};

}  // namespace qmx
