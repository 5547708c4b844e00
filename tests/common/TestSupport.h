#pragma once

#include <QString>

// The private HOME folder of this test process (XDG folders lie below it).
QString TestHome();
