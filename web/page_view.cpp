/*
 * Anchors the abstract page view's constructor and destructor, forwarding parent to QWidget.
 */
#include "web/page_view.h"

PageView::PageView(QWidget* parent) : QWidget(parent) {}

PageView::~PageView() = default;
