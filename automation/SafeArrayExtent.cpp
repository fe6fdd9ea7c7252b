#include "automation/SafeArray.h"

namespace qmx {

std::uint32_t SafeArrayExtent(const SAFEARRAY* psa, std::uint32_t nDim) {
  if (psa == nullptr || nDim == 0 || nDim > psa->cDims) return 0;
  // The descriptor keeps the last dimension first.
  const SAFEARRAYBOUND* bounds = psa->rgsabound;
  return bounds[psa->cDims - nDim].cElements;
}

}  // namespace qmx
