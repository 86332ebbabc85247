/*
 * Keeps the view's background colour, which is white until changed.
 */
#include "kits/qcefview/qcefsetting.h"

void QCefSetting::setBackgroundColor(const QColor& color) {
    background_color_ = color;
}

QColor QCefSetting::backgroundColor() const {
    return background_color_;
}
