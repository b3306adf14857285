# kalvisto-cli in a container, for schedulers that run images (Kubernetes, Podman, Docker).
# Build from the Debian package that ./dev.sh package writes:
#
#   ./dev.sh package                       # build-package/package/kalvisto_<version>_amd64.deb
#   podman build -f Containerfile -t kalvisto-cli build-package/package
#
# The build context is the folder that holds the .deb. The image runs kalvisto-cli as the
# unprivileged user "kalvisto" (uid and gid 10001) in /data; arguments go to kalvisto-cli:
#
#   podman run --rm -v "$PWD":/data kalvisto-cli --format png -o web photos
FROM debian:12-slim

COPY kalvisto_*.deb /tmp/
RUN apt-get update \
    && apt-get install -y --no-install-recommends /tmp/kalvisto_*.deb \
    && rm -rf /var/lib/apt/lists/* /tmp/kalvisto_*.deb \
    && groupadd --system --gid 10001 kalvisto \
    && useradd --system --uid 10001 --gid 10001 --home-dir /data --no-create-home kalvisto \
    && mkdir -p /data \
    && chown kalvisto:kalvisto /data

USER 10001:10001
WORKDIR /data
ENTRYPOINT ["kalvisto-cli"]
CMD ["--help"]
