// Writes a simulated machine with a given number of controllers: the
// default machine (other drivers on ports 0 and 1, "zemraid" on port 2) and
// one more controller per port from 3 on, under the drivers "zemraid2", ...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/hardware/machine.h"
#include "platform/hardware/state_file.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zem_seed_machine STATE-FILE CONTROLLERS\n");
        return 2;
    }
    int controllers = std::atoi(argv[2]);
    hardware::Machine m = hardware::Machine::Default();
    const hardware::Port first = m.ports.at(2);
    for (int i = 2; i <= controllers; ++i) {
        hardware::Port p = first;
        p.number = i + 1;
        p.driver = "zemraid" + std::to_string(i);
        p.controllers.front().serial = "ZT3540090000" + std::to_string(i);
        p.controllers.front().pciBus = 3 + i;
        m.ports.push_back(p);
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << hardware::MachineToJson(m);
    return out ? 0 : 1;
}
