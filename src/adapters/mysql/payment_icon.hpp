#pragma once
// The picture the ERP shows on the payment forms this program creates.
#include <string_view>

namespace quintaro::mysql {

// PNG bytes, 50 x 50 pixels.
std::string_view paymentFormIcon();

}  // namespace quintaro::mysql
