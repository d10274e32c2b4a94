/*
 * Parses the command line, then either loads a given upgrade key and runs the daemon until a
 * signal ends it, or sends the positional command to the socket and returns that call's status;
 * any std::exception is logged and gives exit status 1.
 */
#include <exception>
#include <memory>

#include <base/Logger.h>
#include <core/CommandLine.h>
#include <core/CorvaneServer.h>
#include <rpc/RpcClient.h>
#include <upgrade/ZarnUpgradeKey.h>

int main(int argc, char const** argv) {
    CommandLine commandLine;
    try {
        if (std::int32_t const status = commandLine.parse(argc, argv))
            return status;
        if (commandLine.daemon) {
            if (!commandLine.upgradeKey.empty())
                ZarnUpgradeKey::useKeyFile(commandLine.upgradeKey);
            auto server = std::make_shared<CorvaneServer>(CorvaneServer::UseCreate{}, commandLine.socket);
            return server->begin();
        }
        return submitRpcCommand(commandLine.socket, commandLine.command);
    } catch (std::exception const& e) {
        CORVANE_LOG(Logger::Error) << e.what();
        return 1;
    }
}
