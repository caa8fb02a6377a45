#pragma once

// The application-wide mouse cursor: the hourglass during an exchange.
namespace ScreenCursor {
void setHourglass();
void setDefault();
bool isHourglass();
} // namespace ScreenCursor
