# Writes the manifests of a page module: cmake -DPAGE=<page> -DSOURCE=<this folder> -DFOLDER=<module folder> -P
configure_file(${SOURCE}/imsmanifest.xml.in ${FOLDER}/imsmanifest.xml @ONLY)
configure_file(${SOURCE}/manifest.xml.in ${FOLDER}/META-INF/manifest.xml @ONLY)
configure_file(${SOURCE}/tech-data.xml ${FOLDER}/META-INF/tech-data.xml COPYONLY)
