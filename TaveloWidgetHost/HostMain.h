#pragma once

namespace tavelo {

// The whole program: arguments in, exit status out. Tests run it in-process.
int widgetHostMain(int argc, char** argv);

}  // namespace tavelo
