// The two instantiations of the checked cursor that the program uses.
#include "support/smartPtr.h"

namespace fcreplay {

template class smartPtrBase<signed char>;
template class smartPtrBase<unsigned char>;
template class smartPtr<signed char>;
template class smartPtr<unsigned char>;

} // namespace fcreplay
