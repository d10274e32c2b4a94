/*
 * Adapts the buffer-level packDirtyTree to a message's params and turns a dirty snapshot into a
 * set request, or into nothing.
 */
#include <rpc/buildSetMessage.h>

#include <rpc/packDirtyTree.h>

int packDirtyTree(std::shared_ptr<RpcMessage> const& message,
                  std::vector<PropertyStoreDirtyNode> const& nodes, ChangeOrigin excludedOrigin) {
    return packDirtyTree(message->paramsBuffer(), nodes, excludedOrigin);
}

std::shared_ptr<RpcMessage> buildSetMessage(char const* method, std::optional<int32_t> id,
                                            PropertyStoreDirtyNode const& root, ChangeOrigin excludedOrigin) {
    auto message = std::make_shared<RpcMessage>(id, method);
    // A count of zero, e.g. only nested maps that filtered to nothing, yields an empty pointer so
    // no request is sent.
    if (packDirtyTree(message, root.children, excludedOrigin) == 0)
        return {};
    return message;
}
